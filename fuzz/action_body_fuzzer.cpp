// The body of POST "/v1/action". The target holds the reader to its rules:
// - a body is read exactly when it is a JSON object with a string "id";
// - every argument key is absent unless it has its type: texts are the texts
//   sent, "on" is the Boolean sent, "plan" and "actions" are lists of objects,
//   "ids" a list of texts, "answers" an object of texts;
// - "value" is a number or Boolean with the fraction dropped toward zero, and is
//   absent when that does not fit 64 bits; "display" and "window" are whole
//   numbers from 0 to 2^32 - 1 that read back unchanged;
// - the narrower readings of "value" are present exactly when it fits them.

#include "fuzz_check.h"
#include "zidaz/hubs/action_body.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace {

using namespace zidaz;

const JSON* member(const JSON& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

template <typename T>
void checkText(const std::optional<T>& read, const JSON& object, const char* key) {
  const JSON* value = member(object, key);
  if (value && value->is_string()) FUZZ_CHECK(read && *read == value->get<std::string>());
  else FUZZ_CHECK(!read);
}

void checkIdentifier(const std::optional<uint32_t>& read, const JSON& object, const char* key) {
  const JSON* value = member(object, key);
  if (!value || !value->is_number()) {
    FUZZ_CHECK(!read);
    return;
  }
  // An id reads back unchanged: the JSON number equals it exactly.
  if (read) {
    if (value->is_number_float()) FUZZ_CHECK(value->get<double>() == static_cast<double>(*read));
    else if (value->is_number_unsigned()) FUZZ_CHECK(value->get<uint64_t>() == *read);
    else FUZZ_CHECK(value->get<int64_t>() == static_cast<int64_t>(*read));
  } else if (value->is_number_integer()) {
    // Only whole numbers outside the range are refused.
    FUZZ_CHECK(value->is_number_unsigned() ? value->get<uint64_t>() > std::numeric_limits<uint32_t>::max()
                                           : value->get<int64_t>() < 0 ||
                                                 value->get<int64_t>() > std::numeric_limits<uint32_t>::max());
  }
}

void checkValue(const ActionBody& body, const JSON& object) {
  const JSON* value = member(object, "value");
  if (!value || !(value->is_number() || value->is_boolean())) {
    FUZZ_CHECK(!body.value);
  } else if (value->is_boolean()) {
    FUZZ_CHECK(body.value == (value->get<bool>() ? 1 : 0));
  } else if (value->is_number_unsigned()) {
    uint64_t number = value->get<uint64_t>();
    if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      FUZZ_CHECK(body.value == static_cast<int64_t>(number));
    else FUZZ_CHECK(!body.value);
  } else if (value->is_number_integer()) {
    FUZZ_CHECK(body.value == value->get<int64_t>());
  } else {
    double number = value->get<double>();
    if (body.value) {
      // Dropping the fraction toward zero moves the number by less than one, toward zero.
      FUZZ_CHECK(std::isfinite(number));
      FUZZ_CHECK(std::fabs(number - static_cast<double>(*body.value)) < 1.0);
      FUZZ_CHECK(std::fabs(static_cast<double>(*body.value)) <= std::fabs(number));
    } else {
      FUZZ_CHECK(!std::isfinite(number) || std::fabs(number) >= 9.2e18);
    }
  }
  if (body.value && *body.value >= std::numeric_limits<int32_t>::min() && *body.value <= std::numeric_limits<int32_t>::max())
    FUZZ_CHECK(body.valueAsProcessID() == static_cast<int32_t>(*body.value));
  else FUZZ_CHECK(!body.valueAsProcessID());
  if (body.value && *body.value >= 0 && *body.value <= int64_t{std::numeric_limits<uint32_t>::max()})
    FUZZ_CHECK(body.valueAsDeviceID() == static_cast<uint32_t>(*body.value));
  else FUZZ_CHECK(!body.valueAsDeviceID());
}

template <typename Check>
void checkList(bool read, const JSON& object, const char* key, Check&& elementFits) {
  const JSON* value = member(object, key);
  bool fits = value && value->is_array();
  if (fits)
    for (const auto& element : *value)
      if (!elementFits(element)) fits = false;
  FUZZ_CHECK(read == fits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto body = ActionBody::read(bytes);
  auto json = parseJSON(bytes);
  const bool readable = json && json->is_object() && member(*json, "id") && member(*json, "id")->is_string();
  FUZZ_CHECK(body.has_value() == readable);
  if (!body) return 0;
  const JSON& object = *json;

  FUZZ_CHECK(body->id == object["id"].get<std::string>());
  checkText(body->name, object, "name");
  checkText(body->side, object, "side");
  checkText(body->text, object, "text");
  checkValue(*body, object);
  checkIdentifier(body->display, object, "display");
  checkIdentifier(body->window, object, "window");

  const JSON* on = member(object, "on");
  FUZZ_CHECK(body->on == (on && on->is_boolean() ? std::optional<bool>(on->get<bool>()) : std::nullopt));

  auto isObject = [](const JSON& element) { return element.is_object(); };
  checkList(body->plan.has_value(), object, "plan", isObject);
  checkList(body->actions.has_value(), object, "actions", isObject);
  if (body->plan) FUZZ_CHECK(JSON(*body->plan) == object["plan"]);
  if (body->actions) FUZZ_CHECK(JSON(*body->actions) == object["actions"]);
  checkList(body->ids.has_value(), object, "ids", [](const JSON& element) { return element.is_string(); });
  if (body->ids) FUZZ_CHECK(JSON(*body->ids) == object["ids"]);

  const JSON* answers = member(object, "answers");
  bool answersFit = answers && answers->is_object();
  if (answersFit)
    for (const auto& [key, value] : answers->items())
      if (!value.is_string()) answersFit = false;
  FUZZ_CHECK(body->answers.has_value() == answersFit);
  if (body->answers) FUZZ_CHECK(JSON(*body->answers) == *answers);
  return 0;
}
