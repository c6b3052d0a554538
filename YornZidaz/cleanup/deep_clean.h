#pragma once

// The clean-up engine behind the device's clean-up screen: a scan over
// fourteen stages, each of which collects candidates the user may move to the
// Trash, kept in memory until the process ends; the report of the stages and
// their groups; moving chosen items to the Trash; and the launch agents and
// daemons, with switching the user's own on and off.
//
// Threads. state() only reads, decides and queues, so it runs on main (the
// route) or on the work queue (after a trash or a switch). A scan runs on the
// engine's serial queue "yorn.zidaz.deepclean"; trash() and setZidaz() block
// and run on the work queue. `lock_` guards the stored fields and is held only
// for short updates, never while a finder, a tool or a move runs. Questions
// about running apps are answered on main: askOnMain() hops there and waits,
// or asks at once where the caller already runs on main. Main never waits for
// the engine, so the hop cannot deadlock.
//
// The finders that fill the stages are handed in as functions; a stage whose
// finder is missing publishes no items.

#include "base/dispatch.h"
#include "base/json.h"
#include "cleanup/disk_access.h"
#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zidaz {

class StorageScan;
class Workspace;

// A running application has this name (its localized name, or its bundle's file name without the
// extension), ignoring case. Asked on main.
bool isAppRunningNamed(const Workspace& workspace, std::string_view name);

// Two different files (not one file through two paths or hard links) of the same length and the
// same bytes. Any failure answers false. Reads in chunks of 1,048,576 bytes and stops at the first difference.
bool sameContents(const std::string& a, const std::string& b);

// The content modification date (seconds since 1970) of the entry at the path, a final link not
// followed; none when it cannot be read.
std::optional<double> modificationDate(const std::string& path);

// The path for display: a leading home-folder path replaced by "~"; any other path whole.
std::string placeText(const std::string& home, const std::string& path);

class DeepClean {
 public:
  // A scan result is stale after this many seconds (exactly this old is still fresh).
  static constexpr double kFreshSeconds = 900;
  // A scan that has run this long stops at its next step.
  static constexpr double kScanLimitSeconds = 900;
  // The logs folder is offered above this size.
  static constexpr int64_t kLogsAbove = 5'000'000;
  // A web-cache group is offered above this size.
  static constexpr int64_t kWebCacheAbove = 20'000'000;
  static constexpr double kSizeLimitSeconds = 120;
  static constexpr double kLaunchctlSeconds = 10;
  // How long an app to uninstall is given to quit, and how often it is looked at meanwhile.
  static constexpr double kQuitSeconds = 8;
  static constexpr double kQuitStepSeconds = 0.3;

  struct Leftover {
    std::string path;
    int64_t bytes = 0;
  };

  // One candidate that can be moved to the Trash.
  struct Item {
    std::string id;
    std::string name;
    std::string place;
    std::string url;  // the file or folder's path
    int64_t bytes = 0;
    std::optional<std::string> note;
    bool contentsOnly = false;  // moving it moves the entries inside `url`
    std::vector<Leftover> leftovers;
    std::optional<std::string> bundleID;  // an app that must quit first
    std::optional<double> lastUsed;
    std::optional<std::vector<std::string>> targets;  // the paths it stands for instead of `url`
    std::optional<std::string> keeper;  // a duplicate's copy that stays
    std::optional<double> stamp;        // a duplicate's modification date when found
    std::optional<std::string> owner;   // an app whose running keeps it from being moved

    // The item of one file or folder: its place text from its path, every field not given empty.
    static Item of(std::string id, std::string name, const std::string& home, const std::string& path, int64_t bytes,
                   bool contentsOnly = false);

    // What the device sees: the Mac-side fields (url, contentsOnly, targets, keeper, stamp, owner) stay here.
    JSON json(const std::string& home) const;
    // The item's bytes with its leftovers'.
    int64_t totalBytes() const;
  };

  // One stage's result.
  struct Group {
    std::string id;
    std::string title;
    std::string detail;
    bool safe = false;
    bool counted = true;
    std::vector<Item> items;

    int64_t bytes() const;
    // The group object of the report.
    JSON json(const std::string& home) const;
  };

  struct Stage {
    const char* id;
    const char* title;
    const char* detail;
    bool counted;
  };
  // The fourteen stages in scan and report order.
  static const std::vector<Stage>& stages();
  // "logs", "caches" and "dev".
  static bool isSafe(std::string_view stageID);

  // One file the home walk met.
  struct WalkEntry {
    std::string path;
    int64_t size = 0;
    std::optional<double> date;
  };
  // The caches of one app that is built on a web engine.
  struct WebCacheGroup {
    std::string app;
    std::vector<std::string> folders;
  };

  // Gives the next item id of the running scan.
  using IdMaker = std::function<std::string()>;
  using Finder = std::function<std::vector<Item>(const IdMaker&)>;
  using WalkFinder = std::function<std::vector<Item>(const std::vector<WalkEntry>&, const IdMaker&)>;

  // The finders of the stages; every one may be missing.
  struct Finders {
    std::function<std::vector<WebCacheGroup>()> webCaches;
    Finder appCaches, developerCaches, oldDownloads, installers, projectFiles, aiModels;
    std::function<std::vector<WalkEntry>()> walkHome;
    WalkFinder duplicates, large;
    Finder orphans, mail, archives, backups, apps;
    // Whether Time Machine keeps local snapshots.
    std::function<bool()> localSnapshots;
    // The size of a folder or file with a time limit; missing: DiskAccess::folderSize.
    std::function<int64_t(const std::string& path, double limitSeconds)> sizeOf;
  };

  // `storage` (may be null) is marked stale after a trash.
  DeepClean(Platform& platform, Dispatcher& dispatcher, StorageScan* storage, Finders finders = {});
  DeepClean(const DeepClean&) = delete;
  DeepClean& operator=(const DeepClean&) = delete;
  ~DeepClean();

  // The report; starts a scan when rescan or stale, unless one runs.
  JSON state(bool rescan);
  // The same report as compact JSON text with sorted keys, made from each group's text written when
  // the group was stored: the reply of GET "/v1/cleanup" without building or copying its items.
  std::string stateText(bool rescan);

  // Moves the items of these ids to the Trash: the bytes freed, and a text about what stayed. Blocks.
  std::pair<int64_t, std::optional<std::string>> trash(const std::vector<std::string>& ids);

  // The launch agents and daemons, sorted (runs launchctl; blocks).
  JSON listLaunchAgents() const;
  // Switches one of the user's own agents on or off; a text when it is not one. Blocks.
  std::optional<std::string> setZidaz(const std::string& label, bool on);
  // The agents' order: the user's own first, then by "name".
  static bool launchZidazOrder(const JSON& a, const JSON& b);

  // Item ids: "c" + the scan's start in whole seconds + "-" + the counter after it is incremented.
  static std::string newItemId(int64_t& counter, double start);
  // The entries not at or below a claimed path, in their order.
  static std::vector<WalkEntry> dropNested(const std::vector<WalkEntry>& entries, const std::set<std::string>& claimed);
  // The file length of each entry (a final link not followed; -1 when unreadable) to its entries.
  static std::map<int64_t, std::vector<WalkEntry>> groupByLength(const std::vector<WalkEntry>& entries);
  // One item per web-cache group whose folders together hold more than kWebCacheAbove, largest first.
  std::vector<Item> bigFolderItems(const std::vector<WebCacheGroup>& groups, const IdMaker& ids) const;
  // The text a tool printed (until its limit), none when it could not run or printed no UTF-8.
  std::optional<std::string> runTool(const std::string& macPath, std::vector<std::string> arguments, double limit) const;

  // Asks on main and waits (directly when already there); a question main drops answers `otherwise`.
  bool askOnMain(const std::function<bool()>& question, bool otherwise = false) const;
  // Asks every running app of the bundle to quit and waits up to kQuitSeconds; true when none runs then.
  bool quitApp(const std::string& bundleID) const;
  bool isBundleRunning(const std::string& bundleID) const;
  // On main: the polite request to every running app of the bundle.
  void terminateBundle(const std::string& bundleID) const;

  const std::string& home() const { return home_; }
  // The monotonic reading at which the running scan stops; infinity when none runs.
  double scanDeadline() const;
  // What the backups finder found: whether the Mac refused it the Backup folder (Full Disk Access).
  void setNeedsFullDiskAccess(bool needed);

 private:
  // Under the lock: the report but its "groups", and the ids of the groups it lists, in order;
  // `start` set when a scan is to start.
  JSON reportWithoutGroups(bool rescan, bool& start, std::vector<std::string>& listed);
  // Compact JSON text, keys sorted, anything that is not UTF-8 replaced.
  static std::string textOf(const JSON& value);
  // What one scan carries from stage to stage.
  struct ScanRun {
    double start = 0;
    double deadline = 0;  // monotonic
    int64_t counter = 0;
    std::set<std::string> claimed;
    IdMaker ids;
  };

  void scan();
  bool overdue(const ScanRun& run) const;
  // The stage frame: checking, the items (none once the scan is overdue), claimed paths, publish, checked.
  void runStage(ScanRun& run, const std::string& id, const std::string& detail, bool counted,
                const std::function<std::vector<Item>()>& finder);
  void publish(Group group);
  std::vector<Item> logItems(const IdMaker& ids) const;
  int64_t sizeOf(const std::string& path) const;
  JSON stageJSON(const Stage& stage) const;  // under lock_
  // The stage table's detail text of a stage.
  static std::string detailOf(std::string_view id);

  Platform& platform_;
  Dispatcher& dispatcher_;
  const Clock& clock_;
  DiskAccess access_;
  StorageScan* storage_;
  const Finders finders_;
  const std::string home_;

  mutable std::mutex lock_;
  std::optional<std::string> checking_;
  std::set<std::string> checked_;
  std::map<std::string, Group> groups_;
  // The report's object of each group in groups_, made when the group is stored, so that a report
  // only copies it.
  std::map<std::string, JSON> groupObjects_;
  // The same, written as compact JSON text.
  std::map<std::string, std::string> groupTexts_;
  std::map<std::string, Item> known_;
  bool scanning_ = false;
  std::optional<double> finished_;  // wall-clock time
  bool needsFullDiskAccess_ = false;
  bool heldBySnapshot_ = false;
  double scanDeadline_ = std::numeric_limits<double>::infinity();
  JSON agents_ = JSON::array();

  // "yorn.zidaz.deepclean"
  std::unique_ptr<Queue> queue_;
};

}  // namespace zidaz
