#include "health/activity.h"

#include "platform/process_table.h"
#include "platform/system_counters.h"
#include "platform/workspace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <string_view>

namespace zidaz {

namespace {

// Snapshots closer together than this repeat the last one.
constexpr double kRepeatWithin = 1.8;
// Shares are measured only over a gap shorter than this.
constexpr double kLongestInterval = 30;
// Groups using no processor time are shown from this footprint on.
constexpr uint64_t kLargeFootprint = 300'000'000;
constexpr size_t kBackgroundShown = 10;
// The per-process caches are emptied once they know more processes than this.
constexpr size_t kCacheLimit = 6000;
// Parents looked at when a process is traced back to the app that started it.
constexpr int kParentSteps = 6;
constexpr size_t kLongestPath = 4096;

double timeFactor(const ProcessTimebase& base) {
  return static_cast<double>(base.numerator) / static_cast<double>(base.denominator == 0 ? 1 : base.denominator);
}

int64_t integerField(const JSON& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number()) return 0;
  return it->get<int64_t>();
}

}  // namespace

Activity::Activity(ProcessTable& processes, const Workspace& workspace, const SystemCounters& counters,
                   const Clock& clock)
    : processes_(processes),
      workspace_(workspace),
      counters_(counters),
      clock_(clock),
      clockFactor_(timeFactor(processes.timebase())) {}

JSONObject Activity::activitySnapshot() {
  const double now = clock_.now();
  if (last_ && lastTime_ && now - *lastTime_ < kRepeatWithin) return *last_;

  // The regular applications, without the agent itself.
  const int32_t self = processes_.ownProcessID();
  std::vector<RunningApplication> apps;
  std::unordered_set<int32_t> appSet;
  for (auto& app : workspace_.runningApplications()) {
    if (app.activationPolicy != RunningApplication::Policy::regular || app.terminated || app.pid == self) continue;
    appSet.insert(app.pid);
    apps.push_back(std::move(app));
  }

  struct Group {
    Charge charge;
    std::vector<int32_t> ids;
    bool system = false;
  };
  const std::vector<int32_t> ids = processes_.processIDs();
  std::unordered_map<int32_t, uint64_t> times;
  times.reserve(ids.size());
  std::unordered_map<int32_t, Charge> appCharges;
  Charge simulators;
  std::map<std::string, Group> groups;
  auto add = [](Charge& charge, uint64_t footprint, uint64_t delta) {
    charge.footprint += footprint;
    charge.delta += delta;
    ++charge.processes;
  };

  for (int32_t pid : ids) {
    // The agent never lists its own process, so it can never be asked to stop itself.
    if (pid <= 0 || pid == self) continue;
    auto usage = processes_.usage(pid);
    if (!usage) continue;
    const uint64_t time = usage->userTime + usage->systemTime;
    times[pid] = time;
    uint64_t delta = 0;
    if (auto previous = previousTimes_.find(pid); previous != previousTimes_.end() && time >= previous->second)
      delta = time - previous->second;

    if (isSimulatorProcess(pid)) {
      add(simulators, usage->footprint, delta);
    } else if (int32_t app = responsibleApp(pid, appSet)) {
      add(appCharges[app], usage->footprint, delta);
    } else if (const std::string& name = processName(pid); !name.empty()) {
      Group& group = groups[name];
      add(group.charge, usage->footprint, delta);
      group.ids.push_back(pid);
      if (isSystemProcess(pid)) group.system = true;
    }
  }

  const bool haveInterval = lastTime_ && now - *lastTime_ > 0 && now - *lastTime_ < kLongestInterval;
  measured_ = haveInterval;
  elapsed_ = haveInterval ? now - *lastTime_ : 0;
  previousTimes_ = std::move(times);
  lastTime_ = now;
  if (responsible_.size() > kCacheLimit) {
    responsible_.clear();
    names_.clear();
    pathKinds_.clear();
  }
  cores_ = std::max(1, counters_.activeProcessorCount());

  JSON appEntries = JSON::array();
  for (const auto& app : apps) {
    Charge charge;
    if (auto it = appCharges.find(app.pid); it != appCharges.end()) charge = it->second;
    JSONObject entry = {{"pid", app.pid},
                        {"name", app.name.value_or("App")},
                        {"cpu", cpuPercent(charge.delta)},
                        {"memory", charge.footprint},
                        {"processes", charge.processes > 0 ? charge.processes : 1},
                        {"closable", app.bundleID != "com.apple.finder"}};
    if (app.bundleID) entry["bundle"] = *app.bundleID;
    appEntries.push_back(std::move(entry));
  }

  std::vector<JSON> background;
  if (simulators.processes > 0) {
    JSONObject entry = backgroundEntry(kSimulatorGroup, simulators);
    entry["simulators"] = true;
    background.push_back(std::move(entry));
  }
  stopTable_.clear();
  for (auto& [name, group] : groups) {
    const bool stoppable = !group.system && name != kAgentName;
    JSONObject entry = backgroundEntry(name, group.charge);
    if (stoppable) {
      entry["stoppable"] = true;
      // Every stoppable group can be stopped by name, also one of those not shown.
      stopTable_[name] = std::move(group.ids);
    }
    background.push_back(std::move(entry));
  }
  std::erase_if(background, [](const JSON& entry) {
    return integerField(entry, "cpu") <= 0 && integerField(entry, "memory") < static_cast<int64_t>(kLargeFootprint);
  });
  std::stable_sort(background.begin(), background.end(), busiestFirst);
  if (background.size() > kBackgroundShown) background.resize(kBackgroundShown);

  std::vector<JSON> sortedApps(appEntries.begin(), appEntries.end());
  std::stable_sort(sortedApps.begin(), sortedApps.end(), busiestFirst);

  JSONObject snapshot = {{"measured", measured_},
                         {"processes", static_cast<int64_t>(ids.size())},
                         {"apps", sortedApps},
                         {"background", background}};
  last_ = snapshot;
  return snapshot;
}

std::optional<std::string> Activity::stopBackground(const std::string& name) {
  auto entry = stopTable_.find(name);
  if (entry == stopTable_.end() || entry->second.empty()) {
    std::string text = name;
    text += " is not something Vantrel can stop, or it has already gone.";
    return text;
  }
  const int32_t self = processes_.ownProcessID();
  int delivered = 0;
  int refused = 0;
  for (int32_t pid : entry->second) {
    if (pid == self) continue;
    // The name is read again now: an id whose process ended and was reused is left alone.
    switch (processes_.signalIfNamed(pid, name, SIGTERM)) {
      case SignalOutcome::delivered: ++delivered; break;
      case SignalOutcome::refused: ++refused; break;
      case SignalOutcome::gone:
      case SignalOutcome::renamed: break;
    }
  }
  stopTable_.erase(entry);
  // The next snapshot is built afresh, without the processes that were stopped.
  lastTime_.reset();
  if (delivered > 0) return std::nullopt;
  std::string text = name;
  // A process that is still there but may not be signalled has not "gone": say it cannot be stopped.
  text += refused > 0 ? " cannot be stopped. The Mac does not allow Vantrel to stop it." : " had already gone.";
  return text;
}

const std::string& Activity::processName(int32_t pid) {
  auto it = names_.find(pid);
  if (it == names_.end()) it = names_.emplace(pid, processes_.name(pid).value_or(std::string())).first;
  return it->second;
}

const Activity::PathKind& Activity::pathKind(int32_t pid) {
  auto it = pathKinds_.find(pid);
  if (it != pathKinds_.end()) return it->second;
  std::string path = processes_.executablePath(pid);
  if (path.size() > kLongestPath) path.resize(kLongestPath);
  const std::string_view p(path);
  auto contains = [&](std::string_view part) { return p.find(part) != std::string_view::npos; };
  PathKind kind;
  kind.simulator = contains("/CoreSimulator/Volumes/") || contains("/CoreSimulator/Devices/") ||
                   contains(".simruntime/") || p.ends_with("/launchd_sim") || contains("SimMetalHost") ||
                   contains("SimRenderServer");
  // A process whose path cannot be read counts as the system's, so it is never offered for stopping.
  constexpr std::array<std::string_view, 6> kSystemFolders = {"/System/", "/usr/", "/sbin/", "/bin/",
                                                              "/Library/Apple/", "/Library/Developer/"};
  kind.system = p.empty() || contains("/Xcode.app/") ||
                std::any_of(kSystemFolders.begin(), kSystemFolders.end(),
                            [&](std::string_view folder) { return p.starts_with(folder); });
  return pathKinds_.emplace(pid, kind).first->second;
}

bool Activity::isSimulatorProcess(int32_t pid) { return pathKind(pid).simulator; }
bool Activity::isSystemProcess(int32_t pid) { return pathKind(pid).system; }

int32_t Activity::responsibleApp(int32_t pid, const std::unordered_set<int32_t>& apps) {
  auto cached = responsible_.find(pid);
  if (cached != responsible_.end()) {
    // An app that has quit since no longer takes its helpers' costs: they count under their own names.
    return apps.contains(cached->second) ? cached->second : 0;
  }
  auto lookUp = [&]() -> int32_t {
    if (apps.contains(pid)) return pid;
    if (auto responsible = processes_.responsibleProcess(pid); responsible && apps.contains(*responsible))
      return *responsible;
    int32_t current = pid;
    for (int step = 0; step < kParentSteps; ++step) {
      auto parent = processes_.parent(current);
      if (!parent) return 0;
      if (apps.contains(*parent)) return *parent;
      if (*parent <= 1) return 0;
      current = *parent;
    }
    return 0;
  };
  int32_t app = lookUp();
  responsible_.emplace(pid, app);
  return app;
}

int64_t Activity::cpuPercent(uint64_t delta) const {
  if (!measured_ || elapsed_ <= 0) return 0;
  double seconds = static_cast<double>(delta) * clockFactor_ / 1e9;
  double percent = std::round(seconds / elapsed_ / cores_ * 100);
  return static_cast<int64_t>(std::clamp(percent, 0.0, 100.0));
}

JSONObject Activity::backgroundEntry(const std::string& name, const Charge& charge) const {
  return {{"name", name},
          {"cpu", cpuPercent(charge.delta)},
          {"memory", charge.footprint},
          {"processes", charge.processes > 0 ? charge.processes : 1}};
}

bool Activity::busiestFirst(const JSON& a, const JSON& b) {
  int64_t cpuA = integerField(a, "cpu");
  int64_t cpuB = integerField(b, "cpu");
  if (cpuA != cpuB) return cpuA > cpuB;
  return integerField(a, "memory") > integerField(b, "memory");
}

}  // namespace zidaz
