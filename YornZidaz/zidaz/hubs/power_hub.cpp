#include "zidaz/hubs/power_hub.h"

#include "controls/lock_and_shortcuts.h"
#include "controls/power.h"
#include "platform/platform.h"

namespace zidaz::power_hub {

ActionOutcome awakeSet(const ActionCall& call) {
  auto mode = call.body.name ? Power::modeNamed(*call.body.name) : std::nullopt;
  if (!mode) return ActionOutcome::error(400, "awake.set needs a mode: off, claude or always");
  call.hub.components.power->setMode(*mode);
  return ActionOutcome::state();
}

ActionOutcome sleepTimer(const ActionCall& call) {
  if (!call.body.value || *call.body.value < 0)
    return ActionOutcome::error(400, "sleep.timer needs a number of minutes");
  call.hub.components.power->setSleepTimer(*call.body.value);
  return ActionOutcome::state();
}

ActionOutcome macLock(const ActionCall& call) {
  if (auto problem = lockScreen(call.hub.platform.inputEvents)) return ActionOutcome::error(400, *problem);
  return ActionOutcome::state();
}

RouteWork shortcuts(const RouteCall& call) {
  return [&platform = call.hub.platform]() -> RouteFinish {
    // The reply is written here, beside the names while they are fresh in this thread's cache; main
    // only sends it.
    JSON names = JSON::array();
    auto& list = names.get_ref<JSON::array_t&>();
    for (std::string& name : listShortcuts(platform.tools, platform.paths)) list.emplace_back(std::move(name));
    HTTPResponse reply = HTTPResponse::json(200, {{"ok", true}, {"shortcuts", std::move(names)}});
    return [reply = std::move(reply)] { return reply; };
  };
}

void powerKeys(const Hub& hub, JSONObject& report) {
  const Power& power = *hub.components.power;
  report["awake"] = Power::modeText(power.mode());
  report["awakeHeld"] = power.isHolding();
  if (auto minutes = power.sleepMinutesLeft()) report["sleepMinutes"] = *minutes;
}

}  // namespace zidaz::power_hub
