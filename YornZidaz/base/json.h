#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zidaz {

// A JSON value. Objects keep their keys sorted (std::map), so every writer below
// emits keys in sorted order at every level.
using JSON = nlohmann::json;
// A string-keyed dictionary of JSON values; absent values are left out, never null.
using JSONObject = nlohmann::json;

// Compact JSON with sorted keys and "/" unescaped. A value that cannot be written
// (text that is not UTF-8) gives std::nullopt.
std::optional<std::string> writeJSON(const JSON& value);

// Pretty-printed JSON (two-space indent) with sorted keys and "/" unescaped, for stored files.
std::optional<std::string> writePrettyJSON(const JSON& value);

// The deepest nesting of arrays and objects that parseJSON accepts. Parsing
// itself keeps its own stack, but copying, comparing and writing a value
// recurse once per level, so a body nested ten thousand levels deep would
// overflow the stack of the thread that later copies it.
inline constexpr size_t kMaxJSONDepth = 512;

// Parses a JSON text; malformed input, and text nested deeper than
// kMaxJSONDepth, gives std::nullopt. Never throws.
std::optional<JSON> parseJSON(std::string_view text);

// Typed reads that treat a key of the wrong JSON type as absent.
std::optional<std::string> stringField(const JSON& object, std::string_view key);
std::optional<bool> boolField(const JSON& object, std::string_view key);

}  // namespace zidaz
