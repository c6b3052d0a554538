#pragma once

// The running applications the user works with, and bringing one forward or
// asking it to quit. Everything here runs on main and keeps nothing between calls.

#include "base/json.h"
#include "platform/workspace.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

// The workspace's running applications, in its order, that are regular and have not terminated.
std::vector<RunningApplication> regularApps(const Workspace& workspace);
// The same apps by reference into a list the workspace shared (sharedRunningApplications), for a
// caller that keeps that list while it reads them: the state report reads them for every reply.
using RegularApps = std::vector<const RunningApplication*>;
RegularApps regularAppsIn(const std::vector<RunningApplication>& running);
// One {"pid", "name", "active", "hidden", "bundle"?} per regular app, by localized name.
JSON runningAppsList(const Workspace& workspace);
JSON runningAppsList(const RegularApps& regular);
// False when no running application has that pid.
bool activateApp(Workspace& workspace, int32_t pid);
// The refusal for the user, or none when the application was asked to quit.
std::optional<std::string> terminateApp(Workspace& workspace, int32_t pid);

}  // namespace zidaz
