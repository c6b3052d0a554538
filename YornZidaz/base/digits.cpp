#include "base/digits.h"

#include <cmath>

namespace zidaz {

std::optional<double> parseFiniteNumber(std::string_view text, Sign sign) {
  auto digits = detail::numberText(text, sign);
  if (!digits || digits->empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  if (error != std::errc() || end != digits->data() + digits->size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace zidaz
