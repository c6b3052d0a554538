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

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::strong_ordering compareNumerically(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (!isDigit(a[i]) || !isDigit(b[j])) {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) <=> static_cast<unsigned char>(b[j]);
      ++i, ++j;
      continue;
    }
    // Two digit runs: without their leading zeros, the longer is the larger, else the first digit that differs.
    while (i < a.size() && a[i] == '0') ++i;
    while (j < b.size() && b[j] == '0') ++j;
    size_t endA = i, endB = j;
    while (endA < a.size() && isDigit(a[endA])) ++endA;
    while (endB < b.size() && isDigit(b[endB])) ++endB;
    if (endA - i != endB - j) return endA - i <=> endB - j;
    if (auto order = a.substr(i, endA - i).compare(b.substr(j, endB - j)); order != 0) return order <=> 0;
    i = endA, j = endB;
  }
  return a.size() - i <=> b.size() - j;
}

}  // namespace zidaz
