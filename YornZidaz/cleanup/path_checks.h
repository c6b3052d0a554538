#pragma once

// The small path checks and name helpers the clean-up's finders share.

#include "cleanup/deep_clean.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace zidaz {

// Something is at the path, a final link followed as the file manager does.
inline bool pathExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// An entry of that name is there; a link counts as itself, whatever it points at.
inline bool entryExists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// A folder, and not a link to one.
inline bool isFolder(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The extension after the last dot, as written; none for a name that only begins with a dot.
inline std::string extensionOf(const std::string& name) {
  std::string extension = std::filesystem::path(name).extension().string();
  return extension.empty() ? extension : extension.substr(1);
}

inline std::string withoutExtension(const std::string& name) { return std::filesystem::path(name).stem().string(); }

// Largest first, equal sizes in the order found.
inline void largestFirst(std::vector<DeepClean::Item>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const DeepClean::Item& a, const DeepClean::Item& b) { return a.bytes > b.bytes; });
}

}  // namespace zidaz
