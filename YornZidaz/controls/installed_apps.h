#pragma once

// The applications installed in the usual application folders, read from
// their bundles on disk. Touches only the file system: runs on the work queue.

#include "base/json.h"
#include "platform/path_map.h"

#include <filesystem>
#include <optional>
#include <string>

namespace zidaz {

// The top level of a bundle's Info.plist (XML): texts, Booleans and numbers; none when it is not a
// readable XML property list with a dictionary at the top.
std::optional<JSON> readInfoPlist(const std::filesystem::path& file);

// {"bundle", "name"} per app of /Applications, /Applications/Utilities, /System/Applications,
// /System/Applications/Utilities and ~/Applications, each identifier once (the earlier folder wins),
// without agents and background-only apps, by name.
JSON installedApps(const PathMap& paths, const std::filesystem::path& home);

}  // namespace zidaz
