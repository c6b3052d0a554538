#include "zidaz/hubs/action_body.h"

#include <cmath>
#include <limits>

namespace zidaz {

namespace {

std::optional<int64_t> integerValue(const JSON& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    uint64_t number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    double number = std::trunc(value.get<double>());
    // 2^63 itself does not fit; anything below it down to -2^63 does.
    if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0)
      return std::nullopt;
    return static_cast<int64_t>(number);
  }
  return std::nullopt;
}

// A display or window id: a whole number from 0 to 2^32 - 1, so every valid id reads back unchanged.
std::optional<uint32_t> identifier(const JSON& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      uint64_t number = value.get<uint64_t>();
      if (number > std::numeric_limits<uint32_t>::max()) return std::nullopt;
      return static_cast<uint32_t>(number);
    }
    int64_t number = value.get<int64_t>();
    if (number < 0 || number > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) return std::nullopt;
    return static_cast<uint32_t>(number);
  }
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (!std::isfinite(number) || number != std::trunc(number) || number < 0 || number > 4294967295.0)
      return std::nullopt;
    return static_cast<uint32_t>(number);
  }
  return std::nullopt;
}

const JSON* member(const JSON& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> textField(const JSON& object, const char* key) {
  const JSON* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::vector<JSON>> objects(const JSON& object, const char* key) {
  const JSON* value = member(object, key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<JSON> list;
  for (const auto& element : *value) {
    if (!element.is_object()) return std::nullopt;
    list.push_back(element);
  }
  return list;
}

}  // namespace

std::optional<ActionBody> ActionBody::read(std::string_view bytes) {
  auto json = parseJSON(bytes);
  if (!json || !json->is_object()) return std::nullopt;
  auto id = textField(*json, "id");
  if (!id) return std::nullopt;

  ActionBody body;
  body.id = *id;
  if (const JSON* value = member(*json, "value")) body.value = integerValue(*value);
  body.name = textField(*json, "name");
  if (const JSON* display = member(*json, "display")) body.display = identifier(*display);
  if (const JSON* window = member(*json, "window")) body.window = identifier(*window);
  body.side = textField(*json, "side");
  body.text = textField(*json, "text");
  body.plan = objects(*json, "plan");
  body.actions = objects(*json, "actions");
  if (const JSON* ids = member(*json, "ids"); ids && ids->is_array()) {
    std::vector<std::string> list;
    bool allText = true;
    for (const auto& element : *ids) {
      if (!element.is_string()) {
        allText = false;
        break;
      }
      list.push_back(element.get<std::string>());
    }
    if (allText) body.ids = std::move(list);
  }
  if (const JSON* on = member(*json, "on"); on && on->is_boolean()) body.on = on->get<bool>();
  if (const JSON* answers = member(*json, "answers"); answers && answers->is_object()) {
    std::map<std::string, std::string> map;
    bool allText = true;
    for (const auto& [key, value] : answers->items()) {
      if (!value.is_string()) {
        allText = false;
        break;
      }
      map[key] = value.get<std::string>();
    }
    if (allText) body.answers = std::move(map);
  }
  return body;
}

std::optional<int32_t> ActionBody::valueAsProcessID() const {
  if (!value || *value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(*value);
}

std::optional<uint32_t> ActionBody::valueAsDeviceID() const {
  if (!value || *value < 0 || *value > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

}  // namespace zidaz
