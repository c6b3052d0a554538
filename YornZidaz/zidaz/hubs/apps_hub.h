#pragma once

// The running applications in the hubs: "app.activate", "app.quit" with its
// check that the app is not asking something first, and the report key "apps".

#include "zidaz/hubs/action_table.h"

namespace zidaz::apps_hub {

// How long after an accepted quit the app is looked at again.
inline constexpr double kQuitCheckDelay = 0.8;

ActionOutcome appActivate(const ActionCall& call);
ActionOutcome appQuit(const ActionCall& call);

JSON appsKey(const Hub& hub);

}  // namespace zidaz::apps_hub
