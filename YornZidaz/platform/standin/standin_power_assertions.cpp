#include "platform/standin/standin_power_assertions.h"

#include <algorithm>
#include <cstdint>

namespace zidaz {

namespace {

// The section as an object with "held" as a list, made so in place.
JSON& heldList(JSON& model) {
  JSON& section = model[StandInPowerAssertions::kSection];
  if (!section.is_object()) section = JSON::object();
  JSON& held = section["held"];
  if (!held.is_array()) held = JSON::array();
  return held;
}

}  // namespace

std::optional<uint32_t> StandInPowerAssertions::create(const std::string& type, int level, const std::string& name) {
  std::optional<uint32_t> id;
  mac_.change([&](JSON& model) {
    const bool failing = boolField(model.value(kSection, JSON::object()), "failing").value_or(false);
    if (failing) return;
    JSON& held = heldList(model);
    uint32_t highest = 0;
    for (const JSON& entry : held)
      if (entry.is_object() && entry.value("id", JSON()).is_number_integer() && entry["id"].get<int64_t>() > 0)
        highest = std::max(highest, static_cast<uint32_t>(std::min<int64_t>(entry["id"].get<int64_t>(), UINT32_MAX - 1)));
    id = highest + 1;
    held.push_back({{"id", *id}, {"type", type}, {"level", level}, {"name", name}});
  });
  JSON details = {{"type", type}, {"level", level}, {"name", name}};
  if (id) details["id"] = *id;
  journal_.record("powerAssertions", "create", std::move(details));
  return id;
}

void StandInPowerAssertions::release(uint32_t id) {
  mac_.change([&](JSON& model) {
    JSON& held = heldList(model);
    held.erase(std::remove_if(held.begin(), held.end(),
                              [id](const JSON& entry) { return entry.is_object() && entry.value("id", JSON()) == id; }),
               held.end());
  });
  journal_.record("powerAssertions", "release", {{"id", id}});
}

}  // namespace zidaz
