#pragma once

// What runs on the Mac and what it costs: every regular application with the
// processor share and memory of all the processes charged to it, and the ten
// busiest groups of background processes (the iPhone and iPad simulators form
// one group of their own); and stopping one background group on request.

#include "base/dispatch.h"
#include "base/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zidaz {

class ProcessTable;
class SystemCounters;
class Workspace;

class Activity {
 public:
  static constexpr const char* kSimulatorGroup = "iPhone and iPad simulators";
  // The agent's own executable name on a Mac; that group is never stoppable.
  static constexpr const char* kAgentName = "YornZidaz";

  Activity(ProcessTable& processes, const Workspace& workspace, const SystemCounters& counters, const Clock& clock);

  Activity(const Activity&) = delete;
  Activity& operator=(const Activity&) = delete;

  // {"measured", "processes", "apps", "background"}. A snapshot taken within
  // 1.8 s of the last one is that one again. Main queue only.
  JSONObject activitySnapshot();

  // Sends SIGTERM to the processes of a stoppable group of the last snapshot
  // that still bear its name; none means at least one was signalled, else the
  // sentence for the user. Main queue only.
  std::optional<std::string> stopBackground(const std::string& name);

 private:
  // Sums over the processes charged to one app or group.
  struct Charge {
    uint64_t footprint = 0;
    uint64_t delta = 0;  // processor time since the last snapshot, in the table's units
    int64_t processes = 0;
  };

  const std::string& processName(int32_t pid);
  bool isSimulatorProcess(int32_t pid);
  bool isSystemProcess(int32_t pid);
  // The app (an id of `apps`) a process is charged to; 0 for none.
  int32_t responsibleApp(int32_t pid, const std::unordered_set<int32_t>& apps);
  // The path-derived flags of one process, read once.
  struct PathKind {
    bool simulator = false;
    bool system = false;
  };
  const PathKind& pathKind(int32_t pid);

  int64_t cpuPercent(uint64_t delta) const;
  // {"name", "cpu", "memory", "processes"}; the caller marks the simulator group and the stoppable ones.
  JSONObject backgroundEntry(const std::string& name, const Charge& charge) const;
  static bool busiestFirst(const JSON& a, const JSON& b);

  ProcessTable& processes_;
  const Workspace& workspace_;
  const SystemCounters& counters_;
  const Clock& clock_;
  const double clockFactor_;  // table time units to nanoseconds

  std::optional<JSONObject> last_;
  std::optional<double> lastTime_;
  std::unordered_map<int32_t, uint64_t> previousTimes_;
  std::map<std::string, std::vector<int32_t>> stopTable_;
  std::unordered_map<int32_t, std::string> names_;
  std::unordered_map<int32_t, PathKind> pathKinds_;
  std::unordered_map<int32_t, int32_t> responsible_;

  // Set for the snapshot being built: whether its shares are measured, over how many seconds, on how many cores.
  bool measured_ = false;
  double elapsed_ = 0;
  int cores_ = 1;
};

}  // namespace zidaz
