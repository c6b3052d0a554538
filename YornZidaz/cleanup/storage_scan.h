#pragma once

// What fills the disk: fifteen fixed places with their sizes and largest
// parts, which of them may be cleared, how many items lie in the Trash, and
// how many broken simulators could be removed. state() answers at once from
// what is stored and, when asked or stale, starts a scan on the overview's own
// serial queue ("yorn.zidaz.storage"); the device polls and watches each
// place's progress. Sizes never include a protected folder (DiskAccess).
//
// `lock_` guards every stored field; no measurement, tool run or file move
// happens while it is held. state() only reads, decides and queues, so it may
// run on main; clear() and emptyTrash() block and run on the work queue.

#include "base/dispatch.h"
#include "base/json.h"
#include "cleanup/disk_access.h"
#include "cleanup/folder_walk.h"
#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zidaz {

class StorageScan {
 public:
  // A stored scan older than this is stale (exactly this old is still fresh).
  static constexpr double kFreshSeconds = 600;
  // The limit of one place's depth-1 measurement, and of one child's when a place holds protected folders.
  static constexpr double kPlaceLimitSeconds = 150;
  static constexpr double kChildLimitSeconds = 120;
  // The limits of the Finder's Trash count and of emptying the Trash.
  static constexpr double kCountLimitSeconds = 45;
  static constexpr double kEmptyLimitSeconds = 3600;
  // The pause between Trash counts while the Finder empties it.
  static constexpr double kWatchSeconds = 3;
  // A place is listed above this size; a child is a part from this size on.
  static constexpr int64_t kListedAbove = 50'000'000;
  static constexpr int64_t kPartFrom = 300'000'000;
  static constexpr size_t kMostParts = 5;

  static constexpr char kNotTurnedOn[] = "Mac cleanup is not turned on. Turn it on in Vantrel Zidaz's setup on the Mac.";

  struct Place {
    std::string id;
    std::string name;
    std::string path;
    std::optional<std::string> hint;
    bool clearable = false;
  };
  using Parts = std::vector<std::pair<std::string, int64_t>>;

  // `brokenSimulators` gives the number of unavailable simulators, none when it cannot tell.
  StorageScan(Platform& platform, Dispatcher& dispatcher, std::function<std::optional<int>()> brokenSimulators);
  StorageScan(const StorageScan&) = delete;
  StorageScan& operator=(const StorageScan&) = delete;
  ~StorageScan();

  // The storage reply; starts a scan when rescan or stale, unless peek or one is running.
  JSON state(bool rescan, bool peek);
  // Moves the contents of a clearable place to the Trash ("caches" keeps the Mac's own "com.apple." entries).
  // A text says why it was refused or failed. Blocks.
  std::optional<std::string> clear(const std::string& id);
  // Starts emptying the Trash through the Finder, and counting it every kWatchSeconds while it empties;
  // a text when the Finder may not be automated. A second call while emptying does nothing.
  std::optional<std::string> emptyTrash();

  // Marks the overview stale: the next state() without peek starts a scan that keeps the old numbers.
  void markStale();

  // The parts of a place from its children's sizes (bytes, in listing order): those of at
  // least kPartFrom, named without a trailing ".app", largest first, at most kMostParts.
  static Parts partsOf(const std::vector<std::pair<std::string, int64_t>>& children);

  const std::vector<Place>& places() const { return places_; }

 private:
  struct Sizes {
    int64_t total = 0;
    std::vector<std::pair<std::string, int64_t>> children;
  };

  // Runs on queue_.
  void scan();
  // A place's total and children; none when the measurement ran out of time.
  std::optional<Sizes> measure(const Place& place) const;
  // For a place that holds protected folders: every entry measured on its own.
  Sizes childSizes(const std::string& path) const;
  void countTrash();
  // On trashQueue_: the Finder's empty, then the count and the outcome.
  void runEmptyTrash();
  // On trashQueue_: counts again every kWatchSeconds while the Trash empties.
  void watchTrash();
  // The text a tool printed (see runTool in the .cpp); none when it could not run, ran out of time,
  // or (with requireSuccess) did not exit with 0, or (without) printed nothing.
  std::optional<std::string> runTool(const std::string& macPath, std::vector<std::string> arguments,
                                     bool requireSuccess, double limit) const;
  bool finderMayBeAutomated() const;
  bool stale() const;  // under lock_
  JSON itemOf(const Place& place) const;  // under lock_

  Platform& platform_;
  const Clock& clock_;
  DiskAccess access_;
  std::function<std::optional<int>()> brokenSimulatorsOf_;
  const std::string home_;
  const std::vector<Place> places_;
  // Places in table order that are clearable or "simulators", and existed when the overview was made.
  const std::vector<const Place*> stagePlaces_;

  mutable std::mutex lock_;
  std::map<std::string, int64_t> sizes_;
  std::map<std::string, Parts> parts_;
  bool scanning_ = false;
  std::optional<double> finished_;  // wall-clock time
  std::optional<int64_t> trashCount_;
  std::optional<std::string> trashProblem_;
  bool trashEmptying_ = false;
  int brokenSimulators_ = 0;
  std::optional<std::string> checking_;
  std::set<std::string> checked_;

  // "yorn.zidaz.storage"
  std::unique_ptr<Queue> queue_;
  // Emptying the Trash and watching it, beside any scan.
  std::unique_ptr<Queue> trashQueue_;
};

}  // namespace zidaz
