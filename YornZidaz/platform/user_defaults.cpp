#include "platform/user_defaults.h"

#include <limits>

namespace zidaz {

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  auto stored = value(key);
  if (!stored || !stored->is_string()) return std::nullopt;
  return stored->get<std::string>();
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
  auto stored = value(key);
  if (!stored || !stored->is_boolean()) return std::nullopt;
  return stored->get<bool>();
}

std::optional<long long> UserDefaults::integer(const std::string& key) const {
  auto stored = value(key);
  if (!stored) return std::nullopt;
  if (stored->is_number_unsigned()) {
    // JSON keeps large positive integers unsigned; one beyond the range of
    // long long is not an integer this store can give.
    auto number = stored->get<unsigned long long>();
    if (number > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(number);
  }
  if (stored->is_number_integer()) return stored->get<long long>();
  return std::nullopt;
}

std::optional<double> UserDefaults::real(const std::string& key) const {
  auto stored = value(key);
  if (!stored || !stored->is_number()) return std::nullopt;
  return stored->get<double>();
}

std::optional<JSON> UserDefaults::list(const std::string& key) const {
  auto stored = value(key);
  if (!stored || !stored->is_array()) return std::nullopt;
  return stored;
}

std::optional<double> UserDefaults::date(const std::string& key) const {
  auto stored = value(key);
  if (!stored || !stored->is_object() || stored->size() != 1) return std::nullopt;
  auto seconds = stored->find("date");
  if (seconds == stored->end() || !seconds->is_number()) return std::nullopt;
  return seconds->get<double>();
}

void UserDefaults::setDate(const std::string& key, double secondsSince1970) {
  set(key, JSON{{"date", secondsSince1970}});
}

}  // namespace zidaz
