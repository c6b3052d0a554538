#include "cleanup/disk_access.h"

#include "base/text.h"
#include "platform/apple_events.h"
#include "platform/privacy.h"
#include "platform/user_defaults.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace zidaz {

namespace {

// The folders under the home folder that the Mac guards as private data.
constexpr const char* kProtectedTable[] = {
    "Library/Containers",
    "Library/Group Containers",
    "Library/Daemon Containers",
    "Library/Mobile Documents",
    "Library/CloudStorage",
    "Library/Mail",
    "Library/Messages",
    "Library/Safari",
    "Library/Calendars",
    "Library/Reminders",
    "Library/Application Support/AddressBook",
    "Library/Application Support/CallHistoryDB",
    "Library/Application Support/com.apple.TCC",
    "Library/Application Support/Knowledge",
    "Library/HomeKit",
    "Library/Biome",
    "Library/Suggestions",
    "Library/Accounts",
    "Library/Cookies",
    "Library/Sharing",
    "Library/IdentityServices",
    "Library/Metadata",
    "Library/PersonalizationPortrait",
    "Pictures/Photos Library.photoslibrary",
};

// The Mac's code for a file that may not be read.
constexpr int kNoPermissionToRead = 257;

// The "cleanup.folders" names; an absent value, or one that is not a list of texts, names none.
std::set<std::string> allowedFolders(const UserDefaults& defaults) {
  std::set<std::string> names;
  auto list = defaults.list("cleanup.folders");
  if (!list) return names;
  for (const JSON& name : *list) {
    if (!name.is_string()) return {};
    names.insert(name.get<std::string>());
  }
  return names;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

std::string DiskAccess::standardizedPath(std::string_view path) const {
  std::string text(path);
  if (text == "~" || startsWith(text, "~/")) text = platform_.home.string() + text.substr(1);
  const bool absolute = startsWith(text, "/");
  std::vector<std::string_view> parts;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    // ".." at the root stays at the root; a relative path keeps its leading "..".
    if (part == ".." && absolute) continue;
    parts.push_back(part);
  }
  std::string standardized = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) standardized += '/';
    standardized += parts[i];
  }
  return standardized;
}

std::vector<std::string> DiskAccess::protectedFolders() const {
  const std::string home = platform_.home.string();
  std::vector<std::string> folders;
  for (const char* row : kProtectedTable) folders.push_back(home + "/" + row);
  const std::set<std::string> allowed = allowedFolders(platform_.defaults);
  for (const char* name : kPersonalFolders)
    if (!allowed.contains(name)) folders.push_back(home + "/" + name);
  return folders;
}

DiskAccess::FoldedList DiskAccess::foldedProtectedFolders() const {
  FoldedList list;
  for (const std::string& folder : protectedFolders()) list.folders.push_back(caseFolded(folder));
  return list;
}

namespace {

// The folded path is one of the folded folders or lies inside one.
bool isAtOrBelow(const std::vector<std::string>& folders, const std::string& foldedPath) {
  for (const std::string& folder : folders)
    if (startsWith(foldedPath, folder) && (foldedPath.size() == folder.size() || foldedPath[folder.size()] == '/'))
      return true;
  return false;
}

}  // namespace

bool DiskAccess::FoldedList::isProtected(const std::string& foldedPath) const { return isAtOrBelow(folders, foldedPath); }

bool DiskAccess::FoldedList::holdsProtected(const std::string& foldedPath) const {
  std::string prefix = foldedPath;
  if (!prefix.ends_with('/')) prefix += '/';
  for (const std::string& folder : folders)
    if (startsWith(folder, prefix)) return true;
  return false;
}

bool DiskAccess::isProtected(std::string_view path) const {
  return foldedProtectedFolders().isProtected(caseFolded(standardizedPath(path)));
}

bool DiskAccess::holdsProtected(std::string_view path) const {
  return foldedProtectedFolders().holdsProtected(caseFolded(standardizedPath(path)));
}

DiskAccess::Snapshot DiskAccess::snapshot() const {
  Snapshot snapshot;
  snapshot.folded_ = foldedProtectedFolders().folders;
  return snapshot;
}

bool DiskAccess::Snapshot::isProtected(const std::string& standardizedPath) const {
  return isAtOrBelow(folded_, caseFolded(standardizedPath));
}

int64_t DiskAccess::folderSize(std::string_view path, double limitSeconds) const {
  const std::string standardized = standardizedPath(path);
  const FoldedList rules = foldedProtectedFolders();
  if (standardized == "/") return sizeOf(rules, FolderHandle::open("/"), "/", ".", limitSeconds);
  size_t slash = standardized.rfind('/');
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : standardized.substr(0, slash);
  std::string name = slash == std::string::npos ? standardized : standardized.substr(slash + 1);
  if (name.empty()) return 0;
  return sizeOf(rules, FolderHandle::open(parent), standardized, name, limitSeconds);
}

int64_t DiskAccess::folderSize(const FolderHandle& parent, const std::string& parentPath, const std::string& name,
                               double limitSeconds) const {
  return sizeOf(foldedProtectedFolders(), parent, joined(standardizedPath(parentPath), name), name, limitSeconds);
}

// `rules` is read once per folderSize call, for the whole split.
int64_t DiskAccess::sizeOf(const FoldedList& rules, const FolderHandle& parent, const std::string& path,
                           const std::string& name, double limitSeconds) const {
  const std::string folded = caseFolded(path);
  if (rules.isProtected(folded)) return 0;
  if (rules.holdsProtected(folded)) {
    // Split: the folder's own blocks are not counted, and each entry is measured (or split) alone.
    FolderHandle folder = parent.openChild(name);
    int64_t total = 0;
    for (const std::string& entry : folder.names())
      total += sizeOf(rules, folder, joined(path, entry), entry, limitSeconds);
    return total;
  }
  FolderWalk walk(clock_, clock_.monotonic() + limitSeconds);
  return walk.measure(parent, name).value_or(0);
}

void DiskAccess::saveCleanupFolders(UserDefaults& defaults, const std::set<std::string>& names) {
  JSON list = JSON::array();
  for (const std::string& name : names) list.push_back(name);  // a std::set is in ascending order
  defaults.set("cleanup.folders", std::move(list));
}

bool DiskAccess::isPermissionError(int code, bool& flag) {
  if (code == EPERM || code == EACCES || code == kNoPermissionToRead) flag = true;
  return true;
}

bool DiskAccess::musicIsReadable(const std::string& music) const {
  bool refused = false;
  const double deadline = clock_.monotonic() + kMusicWalkSeconds;
  // Folders still to be listed, each with how deep below Music its entries lie.
  struct Pending {
    std::string path;
    FolderHandle handle;
    int depth;
  };
  std::vector<Pending> pending;
  pending.push_back({music, FolderHandle::open(music), 1});
  while (!pending.empty()) {
    Pending folder = std::move(pending.back());
    pending.pop_back();
    if (!folder.handle.isOpen()) continue;
    for (const std::string& name : folder.handle.names()) {
      if (name.starts_with('.')) continue;  // hidden entries are skipped
      const std::string path = joined(folder.path, name);
      struct stat status {};
      bool isFolder = ::fstatat(folder.handle.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISDIR(status.st_mode);
      // Entries 3 or more levels below Music are not descended into.
      if (isFolder && folder.depth < 3) {
        if (platform_.privacy.refusesRead(path)) {
          isPermissionError(EPERM, refused);
        } else {
          FolderHandle child = folder.handle.openChild(name);
          if (child.isOpen())
            pending.push_back({path, std::move(child), folder.depth + 1});
          else
            isPermissionError(errno, refused);
        }
      }
      if (refused) return false;
      // A walk that runs out of time still allows Music.
      if (clock_.monotonic() > deadline) return true;
    }
  }
  return true;
}

std::set<std::string> DiskAccess::requestCleanupAccess() const {
  std::set<std::string> allowed;
  for (const char* name : kPersonalFolders) {
    const std::string path = platform_.home.string() + "/" + name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) continue;
    // The first read is what makes the Mac ask the user; a refused or failed listing is a no.
    if (!platform_.privacy.askToRead(path)) continue;
    if (!FolderHandle::open(path).isOpen()) continue;
    if (std::string_view(name) == "Music" && !musicIsReadable(path)) continue;
    allowed.insert(name);
  }
  // The Trash is emptied through the Finder; the answer is not needed here.
  (void)platform_.appleEvents.askToAutomate("com.apple.finder", "****", "****");
  saveCleanupFolders(platform_.defaults, allowed);
  platform_.defaults.set("cleanup.answered", true);
  return allowed;
}

}  // namespace zidaz
