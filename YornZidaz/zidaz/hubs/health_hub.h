#pragma once

// The Mac's health in the hubs: the Mac object, the health history, stopping
// background processes, the simulators, the desktop repairs and the vitals.

#include "zidaz/hubs/action_table.h"
#include "zidaz/hubs/route_table.h"

namespace zidaz::health_hub {

// GET "/v1/mac": the activity snapshot and vitals on main; simulators, restart, login item and advice on the work queue.
RouteWork mac(const RouteCall& call);
// GET "/v1/history".
std::optional<HTTPResponse> history(const RouteCall& call);

ActionOutcome processStop(const ActionCall& call);
ActionStep simErase(const ActionCall& call);
ActionStep simPrune(const ActionCall& call);
ActionStep simShutDown(const ActionCall& call);
ActionStep fixRun(const ActionCall& call);

// Report key "vitals", with the health tip.
JSON vitalsKey(const Hub& hub);

}  // namespace zidaz::health_hub
