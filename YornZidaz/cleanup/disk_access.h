#pragma once

// The disk access rules that every disk tool stands on: the folders the agent
// never reads (the Mac guards them as private data, or the user has not
// allowed them), and the size of a folder measured without entering any of
// them. The user allows personal folders once, through requestCleanupAccess;
// every check reads that choice again, so a change takes effect at once.
//
// Paths are compared after Unicode case folding, as the Mac's default file
// system compares names: "~/library/mail" is the same folder as
// "~/Library/Mail" there, so it is protected too.
//
// DiskAccess keeps nothing but its references: any thread may use it. folderSize
// and requestCleanupAccess block, so they are never called on the main thread.

#include "base/dispatch.h"
#include "cleanup/folder_walk.h"
#include "platform/platform.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zidaz {

class UserDefaults;

class DiskAccess {
 public:
  // The personal folders under the home folder, in this order.
  static constexpr const char* kPersonalFolders[] = {"Desktop", "Documents", "Downloads", "Music"};
  // The limit of a Music walk in requestCleanupAccess.
  static constexpr double kMusicWalkSeconds = 8;

  // The home folder is Platform::home.
  DiskAccess(Platform& platform, const Clock& clock) : platform_(platform), clock_(clock) {}

  // The protected folders as absolute paths: the fixed table under the home
  // folder, then each personal folder that "cleanup.folders" does not name.
  std::vector<std::string> protectedFolders() const;
  // A protected folder or a path inside one.
  bool isProtected(std::string_view path) const;
  // A protected folder lies strictly inside the path ("/" and the home folder hold some).
  bool holdsProtected(std::string_view path) const;

  // The protected list as it is now, for a walk that asks about many paths: one read of the
  // user's choice for all of them. Paths given to it are already standardised.
  class Snapshot {
   public:
    bool isProtected(const std::string& standardizedPath) const;

   private:
    friend class DiskAccess;
    std::vector<std::string> folded_;
  };
  Snapshot snapshot() const;

  // The allocated bytes of a folder or file (see FolderWalk), 0 when it is
  // protected, cannot be measured, or its measurement outlives `limitSeconds`.
  // A folder that holds protected folders is not walked: its entries are
  // measured one by one, so no walk opens a protected place.
  int64_t folderSize(std::string_view path, double limitSeconds) const;
  // The same for the entry `name` of an open folder whose own path is `parentPath`:
  // no link on the way to it is followed.
  int64_t folderSize(const FolderHandle& parent, const std::string& parentPath, const std::string& name,
                     double limitSeconds) const;

  // Stores "cleanup.folders": the names, sorted.
  static void saveCleanupFolders(UserDefaults& defaults, const std::set<std::string>& names);
  // Finds which personal folders the Mac lets the agent read, asking the user
  // where the Mac does (Privacy), and asks whether the agent may send the
  // Finder Apple events; stores "cleanup.folders" and "cleanup.answered".
  // Returns the readable folders' names. Blocks while the Mac asks.
  std::set<std::string> requestCleanupAccess() const;
  // Notes an error of a folder walk: sets `flag` when the code is EPERM, EACCES or the Mac's 257
  // (a file that may not be read). The walk always goes on.
  static bool isPermissionError(int code, bool& flag);

  // The path as the Mac standardises it: a leading "~" expanded to the home
  // folder, "." and ".." resolved, doubled and trailing slashes removed. No link is resolved.
  std::string standardizedPath(std::string_view path) const;

 private:
  // The protected list of one call, case-folded once for all the checks that call makes.
  struct FoldedList {
    std::vector<std::string> folders;
    bool isProtected(const std::string& foldedPath) const;
    bool holdsProtected(const std::string& foldedPath) const;
  };
  FoldedList foldedProtectedFolders() const;
  int64_t sizeOf(const FoldedList& rules, const FolderHandle& parent, const std::string& path, const std::string& name,
                 double limitSeconds) const;
  bool musicIsReadable(const std::string& music) const;

  Platform& platform_;
  const Clock& clock_;
};

}  // namespace zidaz
