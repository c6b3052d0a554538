#pragma once

// Typed reads of the health objects' values. The objects come from several
// places (the counters, the activity snapshot, a stored file), so every value
// may be missing or of another type; such a value reads as none and the caller
// applies its default.

#include "base/json.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zidaz::health {

// Any JSON number (never a Boolean).
inline std::optional<double> number(const JSON& from, std::string_view key) {
  if (!from.is_object()) return std::nullopt;
  auto it = from.find(key);
  if (it == from.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A JSON integer, or a floating-point number with an integral value, that fits in 64 bits.
inline std::optional<int64_t> integer(const JSON& value) {
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(value.get<uint64_t>());
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    double x = value.get<double>();
    if (std::trunc(x) != x || !(std::fabs(x) < 9.2e18)) return std::nullopt;
    return static_cast<int64_t>(x);
  }
  return std::nullopt;
}

inline std::optional<int64_t> integer(const JSON& from, std::string_view key) {
  if (!from.is_object()) return std::nullopt;
  auto it = from.find(key);
  if (it == from.end()) return std::nullopt;
  return integer(*it);
}

// The object under `key`; a null value when it is missing or not an object.
inline JSON object(const JSON& from, std::string_view key) {
  if (!from.is_object()) return JSON();
  auto it = from.find(key);
  if (it == from.end() || !it->is_object()) return JSON();
  return *it;
}

// The list under `key`; an empty list when it is missing or not a list.
inline JSON list(const JSON& from, std::string_view key) {
  if (!from.is_object()) return JSON::array();
  auto it = from.find(key);
  if (it == from.end() || !it->is_array()) return JSON::array();
  return *it;
}

}  // namespace zidaz::health
