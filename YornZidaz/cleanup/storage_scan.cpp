#include "cleanup/storage_scan.h"

#include "base/digits.h"
#include "base/text.h"
#include "cleanup/trash_move.h"
#include "platform/apple_events.h"
#include "platform/path_map.h"
#include "platform/tool_runner.h"
#include "cleanup/path_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

namespace zidaz {

namespace {

std::vector<StorageScan::Place> placesUnder(const std::string& home, const std::string& applications) {
  auto under = [&home](const char* relative) { return home + relative; };
  return {
      {"apps", "Applications", applications, std::nullopt, false},
      {"xcode-build", "Xcode build files", under("/Library/Developer/Xcode/DerivedData"),
       "Safe to clear. Xcode makes them again when it builds.", true},
      {"simulators", "iPhone and iPad simulators", under("/Library/Developer/CoreSimulator"),
       "Simulated devices and their apps. Remove old ones in Xcode.", false},
      {"device-support", "Xcode device support", under("/Library/Developer/Xcode/iOS DeviceSupport"),
       "Safe to clear. Xcode fetches them again when a device is plugged in.", true},
      {"caches", "App caches", under("/Library/Caches"),
       "Things apps can fetch or make again. Clearing them is safe; an app may open a little slower the next time.",
       true},
      {"sim-caches", "Simulator caches", under("/Library/Developer/CoreSimulator/Caches"),
       "Safe to clear. Simulators make them again when they start.", true},
      {"npm", "npm download cache", under("/.npm/_cacache"),
       "Safe to clear. npm downloads a package again when it is next needed.", true},
      {"app-data", "App data", under("/Library/Application Support"),
       "What your apps keep: settings, libraries, downloads inside apps.", false},
      {"developer", "Developer", under("/Developer"), std::nullopt, false},
      {"movies", "Movies", under("/Movies"), std::nullopt, false},
      {"music", "Music", under("/Music"), std::nullopt, false},
      {"pictures", "Pictures", under("/Pictures"), std::nullopt, false},
      {"downloads", "Downloads", under("/Downloads"), std::nullopt, false},
      {"documents", "Documents", under("/Documents"), std::nullopt, false},
      {"desktop", "Desktop", under("/Desktop"), std::nullopt, false},
  };
}

std::vector<const StorageScan::Place*> stagesOf(const std::vector<StorageScan::Place>& places) {
  std::vector<const StorageScan::Place*> stages;
  for (const auto& place : places)
    if ((place.clearable || place.id == "simulators") && pathExists(place.path)) stages.push_back(&place);
  return stages;
}

// The decimal integer of a text trimmed of white space, with an optional sign.
std::optional<int64_t> countIn(std::string text) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && space(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t start = 0;
  while (start < text.size() && space(static_cast<unsigned char>(text[start]))) ++start;
  text.erase(0, start);
  return parseInteger<int64_t>(text);
}

}  // namespace

StorageScan::StorageScan(Platform& platform, Dispatcher& dispatcher,
                         std::function<std::optional<int>()> brokenSimulators)
    : platform_(platform),
      clock_(dispatcher.clock()),
      access_(platform, dispatcher.clock()),
      brokenSimulatorsOf_(std::move(brokenSimulators)),
      home_(access_.standardizedPath(platform.home.string())),
      places_(placesUnder(home_, platform.paths.system("/Applications").string())),
      stagePlaces_(stagesOf(places_)),
      queue_(dispatcher.makeSerialQueue("yorn.zidaz.storage")),
      trashQueue_(dispatcher.makeConcurrentQueue("yorn.zidaz.storage.trash")) {}

StorageScan::~StorageScan() = default;

bool StorageScan::stale() const { return !finished_ || clock_.now() - *finished_ > kFreshSeconds; }

void StorageScan::markStale() {
  std::lock_guard guard(lock_);
  finished_.reset();
}

StorageScan::Parts StorageScan::partsOf(const std::vector<std::pair<std::string, int64_t>>& children) {
  Parts parts;
  for (const auto& [name, bytes] : children) {
    if (bytes < kPartFrom) continue;
    std::string shown = std::filesystem::path(name).filename().string();
    if (shown.ends_with(".app")) shown.resize(shown.size() - 4);
    parts.emplace_back(std::move(shown), bytes);
  }
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (parts.size() > kMostParts) parts.resize(kMostParts);
  return parts;
}

JSON StorageScan::itemOf(const Place& place) const {
  JSON item{{"id", place.id}, {"name", place.name}, {"bytes", sizes_.at(place.id)}};
  if (auto parts = parts_.find(place.id); parts != parts_.end() && !parts->second.empty()) {
    JSON list = JSON::array();
    for (const auto& [name, bytes] : parts->second) list.push_back({{"name", name}, {"bytes", bytes}});
    item["parts"] = std::move(list);
  }
  if (place.hint) item["hint"] = *place.hint;
  if (place.clearable) item["clearable"] = true;
  if (place.id == "simulators") {
    if (brokenSimulators_ < 1) {
      item["action"] = "sim.erase";
      item["actionLabel"] = "Erase their data";
    } else {
      item["action"] = "sim.prune";
      item["actionLabel"] = "Remove " + std::to_string(brokenSimulators_) + " broken";
    }
  }
  return item;
}

JSON StorageScan::state(bool rescan, bool peek) {
  // The protection checks read the user's defaults, so they are made before the lock is taken.
  std::set<std::string> shownPlaces;
  for (const auto& place : places_)
    if (!access_.isProtected(place.path)) shownPlaces.insert(place.id);
  JSON leftOut = JSON::array();
  for (const char* folder : DiskAccess::kPersonalFolders) {
    bool named = std::any_of(places_.begin(), places_.end(), [&](const Place& place) { return place.name == folder; });
    if (named && access_.isProtected(home_ + "/" + folder)) leftOut.push_back(folder);
  }

  JSON reply = JSON::object();
  bool start = false;
  {
    std::lock_guard guard(lock_);
    if ((rescan || stale()) && !peek && !scanning_) {
      start = true;
      scanning_ = true;
      checked_.clear();
      checking_.reset();
      if (rescan) {
        sizes_.clear();
        parts_.clear();
      }
    }
    std::vector<std::pair<int64_t, JSON>> items;
    int64_t reclaimable = 0;
    for (const auto& place : places_) {
      auto size = sizes_.find(place.id);
      if (!shownPlaces.contains(place.id) || size == sizes_.end() || size->second <= kListedAbove) continue;
      if (place.clearable) reclaimable += size->second;
      items.emplace_back(size->second, itemOf(place));
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    JSON list = JSON::array();
    for (auto& item : items) list.push_back(std::move(item.second));
    reply["items"] = std::move(list);
    reply["reclaimable"] = reclaimable;
    reply["scanning"] = scanning_;
    JSON stages = JSON::array();
    bool allChecked = true;
    for (const Place* place : stagePlaces_) {
      JSON stage{{"id", place->id}, {"title", place->name}};
      if (!scanning_ || checked_.contains(place->id)) {
        auto size = sizes_.find(place->id);
        stage["state"] = "done";
        stage["bytes"] = size == sizes_.end() ? 0 : size->second;
      } else {
        allChecked = false;
        stage["state"] = checking_ == place->id ? "checking" : "waiting";
        stage["bytes"] = 0;
      }
      stages.push_back(std::move(stage));
    }
    reply["stages"] = std::move(stages);
    reply["ready"] = !scanning_ || allChecked;
    if (finished_) reply["age"] = static_cast<int64_t>(std::trunc(clock_.now() - *finished_));
    if (trashCount_) reply["trash"] = *trashCount_;
    if (trashProblem_) reply["trashProblem"] = *trashProblem_;
    if (trashEmptying_) reply["trashEmptying"] = true;
  }
  if (!leftOut.empty()) {
    reply["leftOut"] = std::move(leftOut);
    reply["leftOutNote"] = kNotTurnedOn;
  }
  if (start) queue_->async([this] { scan(); });
  return reply;
}

std::optional<StorageScan::Sizes> StorageScan::measure(const Place& place) const {
  if (access_.holdsProtected(place.path)) return childSizes(place.path);
  // A place whose folder is a link measures as the link, as du measures a named path.
  struct stat status {};
  if (::lstat(place.path.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
    return Sizes{static_cast<int64_t>((status.st_blocks + 1) / 2 * 1024), {}};
  FolderWalk walk(clock_, clock_.monotonic() + kPlaceLimitSeconds);
  auto depthOne = walk.measureDepthOne(place.path);
  if (!depthOne) return std::nullopt;
  return Sizes{depthOne->total, std::move(depthOne->folders)};
}

StorageScan::Sizes StorageScan::childSizes(const std::string& path) const {
  Sizes sizes;
  FolderHandle handle = FolderHandle::open(path);
  for (const std::string& name : handle.names()) {
    // A protected child measures 0, and nothing looks inside it.
    int64_t bytes = access_.folderSize(handle, path, name, kChildLimitSeconds) / 1024 * 1024;
    sizes.total += bytes;
    sizes.children.emplace_back(name, bytes);
  }
  return sizes;
}

void StorageScan::scan() {
  countTrash();
  std::optional<int> broken = brokenSimulatorsOf_ ? brokenSimulatorsOf_() : std::nullopt;
  {
    std::lock_guard guard(lock_);
    brokenSimulators_ = broken.value_or(0);
  }
  std::vector<const Place*> order(stagePlaces_.begin(), stagePlaces_.end());
  for (const auto& place : places_)
    if (std::find(order.begin(), order.end(), &place) == order.end() && pathExists(place.path)) order.push_back(&place);
  for (const Place* place : order) {
    if (access_.isProtected(place->path)) continue;
    {
      std::lock_guard guard(lock_);
      checking_ = place->id;
    }
    auto sizes = measure(*place);
    std::lock_guard guard(lock_);
    // A measurement that ran out of time keeps the place's old numbers.
    if (sizes) {
      sizes_[place->id] = sizes->total;
      parts_[place->id] = partsOf(sizes->children);
    }
    checked_.insert(place->id);
  }
  std::lock_guard guard(lock_);
  scanning_ = false;
  checking_.reset();
  finished_ = clock_.now();
}

std::optional<std::string> StorageScan::clear(const std::string& id) {
  auto place = std::find_if(places_.begin(), places_.end(),
                            [&id](const Place& candidate) { return candidate.id == id && candidate.clearable; });
  if (place == places_.end()) return "That folder is not one Vantrel can clear.";
  std::vector<std::string> entries = FolderHandle::open(place->path).names();
  if (entries.empty()) return place->name + " is already empty.";
  int attempts = 0;
  int failures = 0;
  for (const std::string& name : entries) {
    if (place->id == "caches" && name.starts_with("com.apple.")) continue;
    ++attempts;
    if (!moveToTrash(platform_, access_, place->path + "/" + name)) ++failures;
  }
  {
    std::lock_guard guard(lock_);
    sizes_.erase(place->id);
    parts_.erase(place->id);
    finished_.reset();
  }
  countTrash();
  if (attempts >= 2 * failures) return std::nullopt;
  return std::to_string(failures) + " of the " + std::to_string(attempts) + " things in " + place->name +
         " could not be moved to the Trash.";
}

std::optional<std::string> StorageScan::emptyTrash() {
  if (!finderMayBeAutomated()) return kNotTurnedOn;
  {
    std::lock_guard guard(lock_);
    if (trashEmptying_) return std::nullopt;
    trashEmptying_ = true;
    trashProblem_.reset();
  }
  trashQueue_->async([this] { runEmptyTrash(); });
  trashQueue_->asyncAfter(kWatchSeconds, [this] { watchTrash(); });
  return std::nullopt;
}

void StorageScan::runEmptyTrash() {
  auto emptied = runTool("/usr/bin/osascript",
                         {"-e", "with timeout of 3600 seconds", "-e", "tell application \"Finder\" to empty trash", "-e",
                          "end timeout"},
                         true, kEmptyLimitSeconds);
  countTrash();
  std::lock_guard guard(lock_);
  trashEmptying_ = false;
  if (!emptied && trashCount_ && *trashCount_ > 0)
    trashProblem_ = "The Trash was not emptied. The Mac may be asking you to confirm on its screen.";
  finished_.reset();
}

void StorageScan::watchTrash() {
  {
    std::lock_guard guard(lock_);
    if (!trashEmptying_) return;
  }
  countTrash();
  trashQueue_->asyncAfter(kWatchSeconds, [this] { watchTrash(); });
}

bool StorageScan::finderMayBeAutomated() const {
  return platform_.appleEvents.permissionToAutomate("com.apple.finder", "****", "****") == AppleEvents::kPermitted;
}

void StorageScan::countTrash() {
  if (!finderMayBeAutomated()) {
    std::lock_guard guard(lock_);
    trashCount_.reset();
    trashProblem_ = kNotTurnedOn;
    return;
  }
  auto output = runTool("/usr/bin/osascript", {"-e", "tell application \"Finder\" to count items of trash"}, false,
                        kCountLimitSeconds);
  std::optional<int64_t> count = output ? countIn(*output) : std::nullopt;
  std::lock_guard guard(lock_);
  trashCount_ = count;
  if (count) trashProblem_.reset();
  else trashProblem_ = "The Mac has not let Vantrel Zidaz ask the Finder about the Trash.";
}

// The tool runner drains the output while the tool runs and ends it at the limit; standard error is dropped.
std::optional<std::string> StorageScan::runTool(const std::string& macPath, std::vector<std::string> arguments,
                                                bool requireSuccess, double limit) const {
  ToolRequest request = platform_.paths.toolRequest(macPath, std::move(arguments), limit);
  // The Finder works on the user's home folder, which is the platform's.
  request.environment.push_back("HOME=" + platform_.home.string());
  ToolResult result = platform_.tools.run(request);
  if (!result.launched || result.timedOut) return std::nullopt;
  std::string text = isValidUTF8(result.output) ? std::move(result.output) : std::string();
  if (requireSuccess) return result.exitStatus == 0 ? std::optional(std::move(text)) : std::nullopt;
  return text.empty() ? std::nullopt : std::optional(std::move(text));
}

}  // namespace zidaz
