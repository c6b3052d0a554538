#pragma once

// The applications installed in the usual application folders, read from
// their bundles on disk. Touches only the file system: runs on the work queue.

#include "base/json.h"
#include "platform/path_map.h"

#include <filesystem>
#include <string>

namespace zidaz {

// {"bundle", "name"} per app of /Applications, /Applications/Utilities, /System/Applications,
// /System/Applications/Utilities and ~/Applications, each identifier once (the earlier folder wins),
// without agents and background-only apps, by name.
JSON installedApps(const PathMap& paths, const std::filesystem::path& home);

}  // namespace zidaz
