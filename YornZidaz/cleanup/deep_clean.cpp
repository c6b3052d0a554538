#include "cleanup/deep_clean.h"

#include "base/text.h"
#include "http/url_query.h"
#include "platform/path_map.h"
#include "platform/tool_runner.h"
#include "platform/workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>

namespace zidaz {

namespace {

const std::vector<DeepClean::Stage> kStages = {
    {"logs", "Logs and crash reports", "Records apps and macOS keep of what happened.", true},
    {"caches", "App caches", "Things apps can fetch again. An app may open a little slower the next time.", true},
    {"dev", "Developer caches", "Downloads and builds your tools keep. They fetch or make them again when needed.", true},
    {"downloads", "Old downloads", "In Downloads for more than 30 days.", true},
    {"installers", "Installers", "Disk images, packages and macOS installers. Check you have finished with each one.",
     true},
    {"projects", "Project files",
     "Downloaded packages and build output in your code projects. Installing or building again brings them back, "
     "which can take a while and needs the internet. Leave out projects you are working on now.",
     true},
    {"ai", "AI models", "Models you downloaded to run on this Mac. You can download them again.", true},
    {"duplicates", "Duplicate files", "Extra copies of the same file. One copy always stays.", true},
    {"large", "Big and old files", "Files over 500 MB, and files over 100 MB not changed for a year.", true},
    {"orphans", "Left by removed apps", "Vantrel could not find the app these belonged to.", true},
    {"mail", "Opened mail attachments",
     "Copies Mail made when you opened an attachment. The originals stay in the mail, but changes you made to a copy "
     "are only here.",
     true},
    {"archives", "Xcode archives", "Builds you sent to the App Store. Keep any you may need to read crash reports.", true},
    {"backups", "iPhone and iPad backups", "Backups made with this Mac. iCloud backups are not touched.", true},
    {"apps", "Apps", "Uninstalling moves the app and what it left in your Library to the Trash.", false},
};

const DeepClean::Stage* stageOf(std::string_view id) {
  for (const auto& stage : kStages)
    if (id == stage.id) return &stage;
  return nullptr;
}

// The file name of a file URL's last component, percent escapes decoded; none for another URL.
std::optional<std::string> fileNameOfURL(std::string_view url) {
  if (!url.starts_with("file://")) return std::nullopt;
  while (url.ends_with("/")) url.remove_suffix(1);
  std::string_view last = url.substr(url.find_last_of('/') + 1);
  return percentDecoded(last);
}

}  // namespace

bool isAppRunningNamed(const Workspace& workspace, std::string_view name) {
  const std::string wanted = caseFolded(name);
  for (const RunningApplication& app : workspace.runningApplications()) {
    if (app.terminated) continue;
    if (app.name && caseFolded(*app.name) == wanted) return true;
    if (!app.bundleURL) continue;
    if (auto file = fileNameOfURL(*app.bundleURL); file && caseFolded(std::filesystem::path(*file).stem().string()) == wanted)
      return true;
  }
  return false;
}

bool sameContents(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  if (::lstat(a.c_str(), &first) != 0 || ::lstat(b.c_str(), &second) != 0) return false;
  if (first.st_size != second.st_size) return false;
  if (first.st_dev == second.st_dev && first.st_ino == second.st_ino) return false;
  const int one = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  const int two = one < 0 ? -1 : ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = false;
  if (one >= 0 && two >= 0) {
    constexpr size_t kChunk = 1'048'576;
    std::vector<char> left(kChunk), right(kChunk);
    while (true) {
      // Reads fill each chunk as far as the file goes, so equal files give equal chunks.
      auto fill = [](int fd, std::vector<char>& buffer) -> ssize_t {
        size_t got = 0;
        while (got < kChunk) {
          ssize_t n = ::read(fd, buffer.data() + got, kChunk - got);
          if (n < 0) return -1;
          if (n == 0) break;
          got += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(got);
      };
      ssize_t l = fill(one, left), r = fill(two, right);
      if (l > 0 && r > 0) {
        if (l != r || std::memcmp(left.data(), right.data(), static_cast<size_t>(l)) != 0) break;
        continue;
      }
      // The end (or a failure): both files must stand at the length found first.
      off_t lp = ::lseek(one, 0, SEEK_CUR), rp = ::lseek(two, 0, SEEK_CUR);
      same = l == 0 && r == 0 && lp >= 0 && lp == rp && lp == first.st_size;
      break;
    }
  }
  if (one >= 0) ::close(one);
  if (two >= 0) ::close(two);
  return same;
}

std::optional<double> modificationDate(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
}

std::string placeText(const std::string& home, const std::string& path) {
  if (home.empty() || home == "/") return path;
  if (path == home) return "~";
  if (path.starts_with(home + "/")) return "~" + path.substr(home.size());
  return path;
}

DeepClean::Item DeepClean::Item::of(std::string id, std::string name, const std::string& home, const std::string& path,
                                    int64_t bytes, bool contentsOnly) {
  Item item;
  item.id = std::move(id);
  item.name = std::move(name);
  item.place = placeText(home, path);
  item.url = path;
  item.bytes = bytes;
  item.contentsOnly = contentsOnly;
  return item;
}

JSON DeepClean::Item::json(const std::string& home) const {
  JSON object{{"id", id}, {"name", name}, {"place", place}, {"bytes", bytes}};
  if (note) object["note"] = *note;
  if (bundleID) object["bundle"] = *bundleID;
  if (lastUsed) object["lastUsed"] = static_cast<int64_t>(std::trunc(*lastUsed));
  if (!leftovers.empty()) {
    JSON list = JSON::array();
    for (const auto& leftover : leftovers) list.push_back({{"place", placeText(home, leftover.path)}, {"bytes", leftover.bytes}});
    object["leftovers"] = std::move(list);
  }
  return object;
}

int64_t DeepClean::Item::totalBytes() const {
  int64_t total = bytes;
  for (const auto& leftover : leftovers) total += leftover.bytes;
  return total;
}

int64_t DeepClean::Group::bytes() const {
  int64_t total = 0;
  for (const auto& item : items) total += item.totalBytes();
  return total;
}

JSON DeepClean::Group::json(const std::string& home) const {
  JSON list = JSON::array();
  for (const auto& item : items) list.push_back(item.json(home));
  return {{"id", id}, {"title", title}, {"detail", detail}, {"safe", safe},
          {"counted", counted}, {"bytes", bytes()}, {"items", std::move(list)}};
}

const std::vector<DeepClean::Stage>& DeepClean::stages() { return kStages; }

bool DeepClean::isSafe(std::string_view stageID) {
  return stageID == "logs" || stageID == "caches" || stageID == "dev";
}

std::string DeepClean::detailOf(std::string_view id) {
  const Stage* stage = stageOf(id);
  return stage ? stage->detail : "";
}

DeepClean::DeepClean(Platform& platform, Dispatcher& dispatcher, StorageScan* storage, Finders finders)
    : platform_(platform),
      dispatcher_(dispatcher),
      clock_(dispatcher.clock()),
      access_(platform, dispatcher.clock()),
      storage_(storage),
      finders_(std::move(finders)),
      home_(access_.standardizedPath(platform.home.string())),
      queue_(dispatcher.makeSerialQueue("yorn.zidaz.deepclean")) {}

DeepClean::~DeepClean() = default;

std::string DeepClean::newItemId(int64_t& counter, double start) {
  ++counter;
  return "c" + std::to_string(static_cast<int64_t>(std::trunc(start))) + "-" + std::to_string(counter);
}

std::vector<DeepClean::WalkEntry> DeepClean::dropNested(const std::vector<WalkEntry>& entries,
                                                        const std::set<std::string>& claimed) {
  std::vector<WalkEntry> kept;
  for (const auto& entry : entries) {
    bool isClaimed = false;
    for (std::string path = entry.path; path.size() > 1 && !isClaimed;) {
      isClaimed = claimed.contains(path);
      size_t slash = path.find_last_of('/');
      if (slash == std::string::npos) break;
      path.resize(slash == 0 ? 1 : slash);
    }
    if (!isClaimed) kept.push_back(entry);
  }
  return kept;
}

std::map<int64_t, std::vector<DeepClean::WalkEntry>> DeepClean::groupByLength(const std::vector<WalkEntry>& entries) {
  std::map<int64_t, std::vector<WalkEntry>> byLength;
  for (const auto& entry : entries) {
    struct stat status {};
    int64_t length = ::lstat(entry.path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
    byLength[length].push_back(entry);
  }
  return byLength;
}

int64_t DeepClean::sizeOf(const std::string& path) const {
  return finders_.sizeOf ? finders_.sizeOf(path, kSizeLimitSeconds) : access_.folderSize(path, kSizeLimitSeconds);
}

std::vector<DeepClean::Item> DeepClean::bigFolderItems(const std::vector<WebCacheGroup>& groups, const IdMaker& ids) const {
  std::vector<Item> items;
  for (const auto& group : groups) {
    if (group.folders.empty()) continue;
    int64_t sum = 0;
    for (const auto& folder : group.folders) sum += sizeOf(folder);
    if (sum <= kWebCacheAbove) continue;
    Item item;
    item.id = ids();
    item.name = group.app;
    item.place = placeText(home_, std::filesystem::path(group.folders.front()).parent_path().string());
    item.url = group.folders.front();
    item.bytes = sum;
    item.targets = group.folders;
    item.owner = group.app;
    items.push_back(std::move(item));
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.bytes > b.bytes; });
  return items;
}

std::optional<std::string> DeepClean::runTool(const std::string& macPath, std::vector<std::string> arguments,
                                              double limit) const {
  // The tool runner drains the output while the tool runs and ends it at the limit, keeping what it wrote.
  ToolResult result = platform_.tools.run(platform_.paths.toolRequest(macPath, std::move(arguments), limit));
  if (!result.launched || !isValidUTF8(result.output)) return std::nullopt;
  return std::move(result.output);
}

bool DeepClean::askOnMain(const std::function<bool()>& question, bool otherwise) const {
  Queue& main = dispatcher_.main();
  if (main.isCurrent()) return question();
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> future = answer->get_future();
  main.async([answer, question] { answer->set_value(question()); });
  try {
    return future.get();
  } catch (const std::future_error&) {
    // Main dropped the question (the agent is stopping).
    return otherwise;
  }
}

JSON DeepClean::stageJSON(const Stage& stage) const {
  JSON object{{"id", stage.id}, {"title", stage.title}, {"bytes", 0}, {"count", 0}};
  if (scanning_ && !checked_.contains(stage.id)) {
    object["state"] = checking_ == stage.id ? "checking" : "waiting";
    return object;
  }
  object["state"] = "done";
  if (auto group = groups_.find(stage.id); group != groups_.end()) {
    object["bytes"] = group->second.bytes();
    object["count"] = group->second.items.size();
  }
  return object;
}

std::string DeepClean::textOf(const JSON& value) {
  // A name that is not UTF-8 is written with the replacement character rather than lose the report.
  return value.dump(-1, ' ', false, JSON::error_handler_t::replace);
}

JSON DeepClean::reportWithoutGroups(bool rescan, bool& start, std::vector<std::string>& listed) {
  const bool stale = !finished_ || clock_.now() - *finished_ > kFreshSeconds;
  if ((rescan || stale) && !scanning_) {
    scanning_ = true;
    checking_.reset();
    checked_.clear();
    start = true;
  }
  JSON stageList = JSON::array();
  int64_t safeBytes = 0;
  int64_t reviewBytes = 0;
  for (const Stage& stage : kStages) {
    stageList.push_back(stageJSON(stage));
    auto found = groups_.find(stage.id);
    if (found == groups_.end() || found->second.items.empty()) continue;
    const Group& group = found->second;
    if (group.counted) (group.safe ? safeBytes : reviewBytes) += group.bytes();
    listed.push_back(group.id);
  }
  JSON report = JSON::object();
  report["scanning"] = scanning_;
  report["stages"] = std::move(stageList);
  report["safeBytes"] = safeBytes;
  report["reviewBytes"] = reviewBytes;
  report["needsFullDiskAccess"] = needsFullDiskAccess_;
  report["heldBySnapshot"] = heldBySnapshot_;
  report["agents"] = agents_;
  return report;
}

JSON DeepClean::state(bool rescan) {
  bool start = false;
  JSON report;
  {
    std::lock_guard guard(lock_);
    std::vector<std::string> listed;
    report = reportWithoutGroups(rescan, start, listed);
    JSON groupList = JSON::array();
    for (const std::string& id : listed) groupList.push_back(groupObjects_.at(id));
    report["groups"] = std::move(groupList);
  }
  if (start) queue_->async([this] { scan(); });
  return report;
}

std::string DeepClean::stateText(bool rescan) {
  bool start = false;
  std::string text;
  {
    std::lock_guard guard(lock_);
    std::vector<std::string> listed;
    JSON report = reportWithoutGroups(rescan, start, listed);
    std::string groups = "[";
    for (const std::string& id : listed) {
      if (groups.size() > 1) groups += ',';
      groups += groupTexts_.at(id);
    }
    groups += ']';
    // Compact, keys in order, as nlohmann writes an object: "groups" falls between "agents" and
    // "heldBySnapshot".
    text = "{";
    for (const auto& [key, value] : report.items()) {
      if (text.size() > 1) text += ',';
      if (key == "heldBySnapshot") text += "\"groups\":" + groups + ",";
      text += JSON(key).dump() + ":" + textOf(value);
    }
    text += '}';
  }
  if (start) queue_->async([this] { scan(); });
  return text;
}

double DeepClean::scanDeadline() const {
  std::lock_guard guard(lock_);
  return scanDeadline_;
}

void DeepClean::setNeedsFullDiskAccess(bool needed) {
  std::lock_guard guard(lock_);
  needsFullDiskAccess_ = needed;
}

bool DeepClean::overdue(const ScanRun& run) const { return clock_.monotonic() > run.deadline; }

void DeepClean::publish(Group group) {
  JSON object = group.json(home_);
  std::string text = textOf(object);
  std::lock_guard guard(lock_);
  if (auto old = groups_.find(group.id); old != groups_.end())
    for (const auto& item : old->second.items) known_.erase(item.id);
  for (const auto& item : group.items) known_[item.id] = item;
  const std::string id = group.id;
  groups_[id] = std::move(group);
  groupObjects_[id] = std::move(object);
  groupTexts_[id] = std::move(text);
}

void DeepClean::runStage(ScanRun& run, const std::string& id, const std::string& detail, bool counted,
                         const std::function<std::vector<Item>()>& finder) {
  {
    std::lock_guard guard(lock_);
    checking_ = id;
  }
  // Once the scan has run too long, the stages not reached publish nothing, so no older item stays offered.
  std::vector<Item> items = finder && !overdue(run) ? finder() : std::vector<Item>();
  for (const auto& item : items) {
    if (item.targets) run.claimed.insert(item.targets->begin(), item.targets->end());
    else run.claimed.insert(item.url);
  }
  const Stage* stage = stageOf(id);
  publish({id, stage ? stage->title : id, detail, isSafe(id), counted, std::move(items)});
  std::lock_guard guard(lock_);
  checked_.insert(id);
  checking_.reset();
}

std::vector<DeepClean::Item> DeepClean::logItems(const IdMaker& ids) const {
  const std::string logs = home_ + "/Library/Logs";
  const int64_t bytes = sizeOf(logs);
  if (bytes <= kLogsAbove) return {};
  return {Item::of(ids(), "Logs and crash reports", home_, logs, bytes, true)};
}

void DeepClean::scan() {
  ScanRun run;
  run.start = clock_.now();
  run.deadline = clock_.monotonic() + kScanLimitSeconds;
  {
    std::lock_guard guard(lock_);
    scanDeadline_ = run.deadline;
  }
  run.ids = [&run] { return newItemId(run.counter, run.start); };
  const IdMaker& ids = run.ids;
  auto through = [&ids](const Finder& finder) -> std::function<std::vector<Item>()> {
    if (!finder) return nullptr;
    return [&finder, &ids] { return finder(ids); };
  };

  runStage(run, "logs", detailOf("logs"), true, [&] { return logItems(ids); });

  // The web caches of open apps stay out; which apps those are is asked before the stage shows as checking.
  std::vector<WebCacheGroup> webCaches;
  std::vector<std::string> open;
  if (finders_.webCaches && !overdue(run)) {
    for (auto& group : finders_.webCaches()) {
      if (askOnMain([&] { return isAppRunningNamed(platform_.workspace, group.app); })) open.push_back(group.app);
      else webCaches.push_back(std::move(group));
    }
  }
  std::sort(open.begin(), open.end());
  std::string cachesDetail = detailOf("caches");
  if (!open.empty()) {
    cachesDetail += " Left out because they are open: ";
    for (size_t i = 0; i < open.size(); ++i) cachesDetail += (i ? ", " : "") + open[i];
    cachesDetail += ".";
  }
  runStage(run, "caches", cachesDetail, true, [&] {
    std::vector<Item> items = finders_.appCaches ? finders_.appCaches(ids) : std::vector<Item>();
    for (auto& item : bigFolderItems(webCaches, ids)) items.push_back(std::move(item));
    return items;
  });

  const std::pair<const char*, const Finder*> plain[] = {{"dev", &finders_.developerCaches},
                                                         {"downloads", &finders_.oldDownloads},
                                                         {"installers", &finders_.installers},
                                                         {"projects", &finders_.projectFiles},
                                                         {"ai", &finders_.aiModels}};
  for (const auto& [id, finder] : plain) runStage(run, id, detailOf(id), true, through(*finder));

  // One walk of the home folder serves both the duplicates and the large stage.
  std::vector<WalkEntry> walk;
  auto fromWalk = [&](const WalkFinder& finder) -> std::function<std::vector<Item>()> {
    if (!finder) return nullptr;
    return [&] { return finder(dropNested(walk, run.claimed), ids); };
  };
  runStage(run, "duplicates", detailOf("duplicates"), true, [&] {
    if (finders_.walkHome && (finders_.duplicates || finders_.large)) walk = finders_.walkHome();
    auto duplicates = fromWalk(finders_.duplicates);
    return duplicates ? duplicates() : std::vector<Item>();
  });
  runStage(run, "large", detailOf("large"), true, fromWalk(finders_.large));

  const std::pair<const char*, const Finder*> rest[] = {{"orphans", &finders_.orphans},
                                                        {"mail", &finders_.mail},
                                                        {"archives", &finders_.archives},
                                                        {"backups", &finders_.backups},
                                                        {"apps", &finders_.apps}};
  for (const auto& [id, finder] : rest) runStage(run, id, detailOf(id), stageOf(id)->counted, through(*finder));

  JSON agents = listLaunchAgents();
  const bool snapshots = finders_.localSnapshots ? finders_.localSnapshots() : false;
  std::lock_guard guard(lock_);
  heldBySnapshot_ = snapshots;
  scanDeadline_ = std::numeric_limits<double>::infinity();
  agents_ = std::move(agents);
  scanning_ = false;
  checking_.reset();
  finished_ = clock_.now();
}

}  // namespace zidaz
