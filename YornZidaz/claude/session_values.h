#pragma once

// Reading Claude Code's folders and the values of its JSON files, shared by the
// session, transcript, hook and prompt code. A value of the wrong JSON type counts as absent; booleans
// are never numbers; a number that becomes an integer is range-checked.

#include "base/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace zidaz::session_values {

// The member `key` of an object, or null when `value` is not an object or lacks it.
inline const JSON* member(const JSON& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

inline std::optional<double> number(const JSON* value) {
  if (!value || !value->is_number()) return std::nullopt;  // is_number() is false for booleans
  return value->get<double>();
}

inline std::optional<double> numberField(const JSON& object, std::string_view key) {
  return number(member(object, key));
}

inline bool isTrue(const JSON& object, std::string_view key) {
  const JSON* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

inline bool isListOfObjects(const JSON* value) {
  return value && value->is_array() &&
         std::all_of(value->begin(), value->end(), [](const JSON& item) { return item.is_object(); });
}

inline bool isListOfObjects(const JSON& value) { return isListOfObjects(&value); }

inline bool isListOfTexts(const JSON* value) {
  return value && value->is_array() &&
         std::all_of(value->begin(), value->end(), [](const JSON& item) { return item.is_string(); });
}

// A JSON number as a 32-bit signed integer, fractions dropped toward zero; none when it does not fit.
inline std::optional<int32_t> int32Value(const JSON* value) {
  if (!value || !value->is_number()) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto whole = value->get<uint64_t>();
    if (whole > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int32_t>(whole);
  }
  if (value->is_number_integer()) {
    auto whole = value->get<int64_t>();
    if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(whole);
  }
  double whole = std::trunc(value->get<double>());
  if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max()))
    return std::nullopt;
  return static_cast<int32_t>(whole);
}

// A JSON number as a 64-bit signed integer, fractions dropped toward zero and
// values beyond the range held at its ends.
inline int64_t int64Clamped(const JSON& value) {
  if (value.is_number_unsigned()) {
    auto whole = value.get<uint64_t>();
    return whole > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                              : static_cast<int64_t>(whole);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (!value.is_number_float()) return 0;
  double whole = std::trunc(value.get<double>());
  // 2^63 is exactly representable; everything from it up does not fit.
  if (whole >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (whole < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(whole);
}

// Whole seconds of a span, truncated toward zero; a span beyond 64 bits is held at the range's ends.
inline int64_t wholeSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  double whole = std::trunc(seconds);
  if (whole >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (whole < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(whole);
}

// The items of a folder in listing order; a folder that cannot be listed (or a plain file) gives none.
inline std::vector<std::filesystem::path> listFolder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> items;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) items.push_back(it->path());
  return items;
}

}  // namespace zidaz::session_values
