#pragma once

// What takes the room in a folder of the home folder: its direct children with
// their sizes, largest first, and its total. A measurement can take long, so
// answers are kept (fresh for 600 s) and measured on the space map's own
// serial queue, one folder at a time; the device asks again until "measuring"
// turns false. Protected folders are never entered: asking for one gives the
// blocked answer.
//
// answer() runs on the main queue and never waits for a measurement. `lock_`
// guards the stored answers and the set of folders being measured; the
// measuring itself runs outside it.

#include "base/dispatch.h"
#include "base/json.h"
#include "cleanup/disk_access.h"
#include "platform/platform.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zidaz {

class SpaceMap {
 public:
  // An answer younger than this is used as it is.
  static constexpr double kFreshSeconds = 600;
  // The limit of each child's measurement.
  static constexpr double kChildLimitSeconds = 300;
  // Children beyond these are summed into "Everything else".
  static constexpr size_t kMostChildren = 40;
  static constexpr char kBlockedNote[] = "Mac cleanup is not turned on. Turn it on in Vantrel Zidaz's setup on the Mac.";

  SpaceMap(Platform& platform, Dispatcher& dispatcher);
  SpaceMap(const SpaceMap&) = delete;
  SpaceMap& operator=(const SpaceMap&) = delete;

  // The map of "~" or a path under "~/": {"path", "measuring", "children"?, "bytes"?},
  // or the blocked answer of a protected folder. None for a path that is refused: not
  // under "~", with a ".." or a NUL, or through a symbolic link below the home folder.
  std::optional<JSON> answer(std::string_view path);

 private:
  struct Stored {
    double at = 0;  // monotonic reading
    JSON children;
    int64_t total = 0;
  };

  // The folder's absolute path, or none when the path is refused.
  std::optional<std::string> folderOf(std::string_view path) const;
  // Runs on queue_.
  void measure(const std::string& folder);
  // The folder opened from the home folder one component at a time, following no link.
  FolderHandle openBelowHome(const std::string& folder) const;

  Platform& platform_;
  const Clock& clock_;
  DiskAccess access_;
  const std::string home_;
  std::mutex lock_;
  std::map<std::string, Stored> answers_;
  std::set<std::string> measuring_;
  // "yorn.zidaz.spacemap"
  std::unique_ptr<Queue> queue_;
};

}  // namespace zidaz
