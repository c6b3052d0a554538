#include "base/json.h"

namespace zidaz {

std::optional<std::string> writeJSON(const JSON& value) {
  try {
    return value.dump(-1, ' ', false, JSON::error_handler_t::strict);
  } catch (const JSON::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> writePrettyJSON(const JSON& value) {
  try {
    return value.dump(2, ' ', false, JSON::error_handler_t::strict);
  } catch (const JSON::exception&) {
    return std::nullopt;
  }
}

namespace {

// True when arrays and objects nest deeper than kMaxJSONDepth. Brackets inside
// strings do not count; whether the text is JSON at all is left to the parser.
bool nestsTooDeep(std::string_view text) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJSONDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<JSON> parseJSON(std::string_view text) {
  if (nestsTooDeep(text)) return std::nullopt;
  JSON value = JSON::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::string> stringField(const JSON& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> boolField(const JSON& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace zidaz
