#pragma once

// Keep-awake, the display-sleep timer, the screen lock and the Shortcuts list in
// the hubs: "awake.set", "sleep.timer", "mac.lock", GET "/v1/shortcuts" and the
// report keys "awake", "awakeHeld" and "sleepMinutes".

#include "zidaz/hubs/action_table.h"
#include "zidaz/hubs/route_table.h"
#include "zidaz/hubs/state_report.h"

namespace zidaz::power_hub {

ActionOutcome awakeSet(const ActionCall& call);
ActionOutcome sleepTimer(const ActionCall& call);
ActionOutcome macLock(const ActionCall& call);

// The names are read from the Shortcuts tool on the work queue.
RouteWork shortcuts(const RouteCall& call);

// "awake" and "awakeHeld" always, "sleepMinutes" while the countdown runs.
void powerKeys(const Hub& hub, JSONObject& report);

}  // namespace zidaz::power_hub
