#include "cleanup/web_caches.h"

#include "cleanup/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

namespace zidaz {

namespace {

const std::set<std::string, std::less<>>& cacheNames() {
  static const std::set<std::string, std::less<>> names = {
      "Cache",        "Code Cache",        "GPUCache",      "CachedData",        "DawnCache",
      "DawnWebGPUCache", "DawnGraphiteCache", "GrShaderCache", "GraphiteDawnCache", "ShaderCache",
      "CachedExtensionVSIXs", "component_crx_cache"};
  return names;
}

constexpr std::array<const char*, 6> kAppDataMarkers = {"Preferences",   "Local State",     "Network",
                                                        "Local Storage", "Session Storage", "Code Cache"};

bool isSkippedTopLevel(std::string_view name) {
  return name.starts_with("com.apple.") || name == "MobileSync" || name == "YornZidaz";
}

// The app a cache folder belongs to, by its path relative to Application Support.
std::string appOf(std::string_view relative) {
  if (relative.starts_with("Google/Chrome")) return "Google Chrome";
  if (relative.starts_with("BraveSoftware/")) return "Brave Browser";
  if (relative.starts_with("Code/")) return "Visual Studio Code";
  return std::string(relative.substr(0, relative.find('/')));
}

struct Walk {
  const std::string& base;
  std::map<std::string, std::vector<std::string>>& byApp;

  // Looks at the entries of `folder` (at `path`), which lie at `level`.
  void visit(const FolderHandle& folder, const std::string& path, int level) const {
    std::vector<std::string> names = folder.names();
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      const std::string child = path + "/" + name;
      if (cacheNames().contains(name)) {
        struct stat status {};
        if (::fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(status.st_mode)) continue;
        if (WebCaches::isAppDataFolder(path)) {
          byApp[appOf(std::string_view(child).substr(base.size() + 1))].push_back(child);
          continue;
        }
      }
      if (level >= WebCaches::kDeepestLevel) continue;
      // Opening without following a link passes over links and everything that is not a folder.
      FolderHandle sub = folder.openChild(name);
      if (sub.isOpen()) visit(sub, child, level + 1);
    }
  }
};

}  // namespace

bool WebCaches::isAppDataFolder(const std::string& folder) {
  for (const char* marker : kAppDataMarkers) {
    struct stat status {};
    if (::stat((folder + "/" + marker).c_str(), &status) == 0) return true;
  }
  return false;
}

std::vector<WebCaches::Found> WebCaches::group(const std::map<std::string, std::vector<std::string>>& byApp) {
  std::vector<Found> groups;
  for (const auto& [app, folders] : byApp) groups.push_back({app, folders});
  return groups;
}

std::vector<WebCaches::Found> WebCaches::find(const std::string& home, const DiskAccess& access) {
  const std::string base = home + "/Library/Application Support";
  std::map<std::string, std::vector<std::string>> byApp;
  FolderHandle support = FolderHandle::open(base);
  if (!support.isOpen()) return {};
  std::vector<std::string> names = support.names();
  std::sort(names.begin(), names.end());
  const Walk walk{base, byApp};
  for (const auto& name : names) {
    const std::string top = base + "/" + name;
    if (isSkippedTopLevel(name) || access.isProtected(top)) continue;
    // A top-level link is not entered: the folder behind it may be anywhere, a protected one too.
    FolderHandle folder = support.openChild(name);
    if (folder.isOpen()) walk.visit(folder, top, 1);
  }
  return group(byApp);
}

}  // namespace zidaz
