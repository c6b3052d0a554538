#pragma once

// The running applications in the hubs: "app.activate", "app.quit" with its
// check that the app is not asking something first, the report keys read from
// the running apps ("apps", "windows", "playing"), the installed apps and the icons.

#include "zidaz/hubs/action_table.h"
#include "zidaz/hubs/route_table.h"

namespace zidaz::apps_hub {

// How long after an accepted quit the app is looked at again.
inline constexpr double kQuitCheckDelay = 0.8;

ActionOutcome appActivate(const ActionCall& call);
ActionOutcome appQuit(const ActionCall& call);

// "apps", "windows" and "playing": the apps, their windows on screen and the apps playing sound, all
// of one reading of the regular apps, as the report is built for every state reply.
void runningAppsKeys(const Hub& hub, JSONObject& report);

// GET "/v1/icon": the icon of the app with the query's "pid", else of the app with its "bundle".
std::optional<HTTPResponse> icon(const RouteCall& call);

// GET "/v1/apps/installed": the bundles on disk are read on the work queue.
RouteWork installed(const RouteCall& call);

}  // namespace zidaz::apps_hub
