#pragma once

// The windows in the hubs: GET "/v1/app/windows", "window.place", "window.close", "windows.tidy",
// "windows.putback", and the report keys "locked" and "tidied" (the report key "windows" is read
// with the running apps, in apps_hub).

#include "zidaz/hubs/action_table.h"
#include "zidaz/hubs/route_table.h"

namespace zidaz::windows_hub {

std::optional<HTTPResponse> needsAppPID(const RouteCall& call);
// The windows of one app are read through Accessibility on the work queue.
RouteWork appWindows(const RouteCall& call);

ActionStep windowPlace(const ActionCall& call);
ActionStep windowClose(const ActionCall& call);
ActionStep windowsTidy(const ActionCall& call);
ActionStep windowsPutBack(const ActionCall& call);

JSON lockedKey(const Hub& hub);
JSON tidiedKey(const Hub& hub);

}  // namespace zidaz::windows_hub
