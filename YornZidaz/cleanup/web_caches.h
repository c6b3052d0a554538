#pragma once

// The caches of apps built on a web engine (browsers, editors, chat apps),
// which keep them in their folders in Library/Application Support, where the
// app-caches finder does not look: found by their well-known names beside the
// files every such app's data folder holds, and grouped by app.
//
// No state: any thread may call these. find blocks while it walks.

#include "cleanup/deep_clean.h"
#include "cleanup/disk_access.h"

#include <map>
#include <string>
#include <vector>

namespace zidaz {

struct WebCaches {
  using Found = DeepClean::WebCacheGroup;

  // How far below a top-level folder of Application Support cache folders are looked for: the
  // top-level folder's children are level 1.
  static constexpr int kDeepestLevel = 4;

  // The cache folders under home/Library/Application Support, by app. Top-level entries that are
  // links, protected, Apple's own ("com.apple."), "MobileSync" or the agent's own folder are not
  // entered; below them no link is followed, no cache folder is entered once found, and nothing
  // below level kDeepestLevel is looked at.
  static std::vector<Found> find(const std::string& home, const DiskAccess& access);
  // The folder holds one of the files or folders every app built on a web engine keeps in its data folder.
  static bool isAppDataFolder(const std::string& folder);
  // One group per app, in the map's order.
  static std::vector<Found> group(const std::map<std::string, std::vector<std::string>>& byApp);
};

}  // namespace zidaz
