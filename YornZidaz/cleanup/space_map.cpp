#include "cleanup/space_map.h"

#include "platform/workspace.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace zidaz {

namespace {

std::vector<std::string> components(std::string_view relative) {
  std::vector<std::string> parts;
  while (!relative.empty()) {
    size_t slash = relative.find('/');
    std::string_view part = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (!part.empty()) parts.emplace_back(part);
  }
  return parts;
}

}  // namespace

SpaceMap::SpaceMap(Platform& platform, Dispatcher& dispatcher)
    : platform_(platform),
      clock_(dispatcher.clock()),
      access_(platform, dispatcher.clock()),
      home_(access_.standardizedPath(platform.home.string())),
      queue_(dispatcher.makeSerialQueue("yorn.zidaz.spacemap")) {}

std::optional<std::string> SpaceMap::folderOf(std::string_view path) const {
  // A NUL would cut the path short in every system call after the checks.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  if (path != "~" && !path.starts_with("~/")) return std::nullopt;
  const std::vector<std::string> parts = components(path.substr(1));
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return std::nullopt;
  std::string folder = access_.standardizedPath(home_ + std::string(path.substr(1)));
  if (folder != home_ && !folder.starts_with(home_ + "/")) return std::nullopt;
  // A link below the home folder could lead anywhere ("/", a protected folder), so none is taken.
  std::string prefix = home_;
  for (const std::string& part : components(std::string_view(folder).substr(home_.size()))) {
    prefix += "/" + part;
    struct stat status {};
    if (::lstat(prefix.c_str(), &status) != 0) break;
    if (S_ISLNK(status.st_mode)) return std::nullopt;
  }
  return folder;
}

std::optional<JSON> SpaceMap::answer(std::string_view path) {
  auto folder = folderOf(path);
  if (!folder) return std::nullopt;
  std::string shown = "~";
  shown.append(*folder, home_.size());
  if (access_.isProtected(*folder)) {
    return JSON{{"path", shown}, {"measuring", false}, {"children", JSON::array()}, {"bytes", 0},
                {"blocked", true}, {"note", kBlockedNote}};
  }
  JSON reply{{"path", shown}};
  bool start = false;
  {
    std::lock_guard guard(lock_);
    auto stored = answers_.find(*folder);
    bool fresh = stored != answers_.end() && clock_.monotonic() - stored->second.at < kFreshSeconds;
    if (!fresh && !measuring_.contains(*folder)) {
      measuring_.insert(*folder);
      start = true;
    }
    reply["measuring"] = measuring_.contains(*folder);
    if (stored != answers_.end()) {
      reply["children"] = stored->second.children;
      reply["bytes"] = stored->second.total;
    }
  }
  if (start) queue_->async([this, folder = *folder] { measure(folder); });
  return reply;
}

FolderHandle SpaceMap::openBelowHome(const std::string& folder) const {
  FolderHandle handle = FolderHandle::open(home_);
  for (const std::string& part : components(std::string_view(folder).substr(home_.size()))) {
    handle = handle.openChild(part);
    if (!handle.isOpen()) break;
  }
  return handle;
}

void SpaceMap::measure(const std::string& folder) {
  struct Child {
    std::string name;
    int64_t bytes;
    bool folder;
  };
  std::vector<Child> children;
  int64_t total = 0;
  FolderHandle handle = openBelowHome(folder);
  for (const std::string& name : handle.names()) {
    // A protected entry measures 0, so it adds nothing and is not shown, and nothing else looks at it.
    int64_t bytes = access_.folderSize(handle, folder, name, kChildLimitSeconds);
    if (bytes <= 0) continue;
    total += bytes;
    struct stat status {};
    bool isFolder = ::fstatat(handle.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(status.st_mode) && !platform_.workspace.isPackage(folder + "/" + name);
    children.push_back({name, bytes, isFolder});
  }
  std::stable_sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.bytes > b.bytes; });
  JSON list = JSON::array();
  int64_t rest = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    if (i < kMostChildren || children.size() <= kMostChildren)
      list.push_back({{"name", children[i].name}, {"bytes", children[i].bytes}, {"folder", children[i].folder}});
    else
      rest += children[i].bytes;
  }
  if (children.size() > kMostChildren)
    list.push_back({{"name", "Everything else"}, {"bytes", rest}, {"folder", false}, {"rest", true}});
  std::lock_guard guard(lock_);
  answers_[folder] = Stored{clock_.monotonic(), std::move(list), total};
  measuring_.erase(folder);
}

}  // namespace zidaz
