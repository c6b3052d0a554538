// What the activity view costs: activitySnapshot walks every process of the
// system on the main queue, which also carries the input events, so a snapshot
// must stay within a few milliseconds. Measured on this machine's real /proc and
// on a fixture of 5,000 processes (more than a busy Mac runs), each warm (the
// per-process lookups already cached, as in every snapshot after the first) and
// cold (the first snapshot of the process, every path, name and parent looked
// up). Each measured snapshot comes 2 s after the last, so none is a repeat.

#include "base/dispatch.h"
#include "health/activity.h"
#include "platform/posix/proc_process_table.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_counters.h"
#include "platform/standin/standin_mac.h"
#include "platform/standin/standin_workspace.h"
#include "platform/testing/fixture_process_table.h"

#include <benchmark/benchmark.h>

#include <string>

namespace zidaz::bench {
namespace {

constexpr int kFixtureProcesses = 5000;

std::string numbered(const char* prefix, int number) {
  std::string text = prefix;
  text += std::to_string(number);
  return text;
}
constexpr int kApps = 40;

// 40 apps, each with a helper that the system names responsible and a chain of
// child and grandchild helpers found by the parent walk; 150 simulator processes;
// the rest background daemons under 300 names, a third of them in system folders.
struct FixtureMac {
  ManualClock clock;
  Journal journal{clock};
  StandInMac mac = StandInMac::fromDescription(journal, description());
  StandInWorkspace workspace{mac, journal};
  StandInSystemCounters counters{mac, nullptr};
  testing::FixtureProcessTable table;

  FixtureMac() {
    int32_t pid = 100;
    for (int app = 0; app < kApps; ++app) {
      const int32_t appPID = 100 + app * 40;
      std::string folder = numbered("/Applications/App", app);
      folder += ".app/Contents/MacOS/";
      for (int helper = 0; helper < 40; ++helper, ++pid) {
        testing::FixtureProcess p;
        p.name = helper == 0 ? numbered("App", app) : numbered("Helper", helper % 4);
        p.path = folder + p.name;
        p.parent = helper < 2 ? (helper == 0 ? 1 : appPID) : pid - 1;  // a chain below the app
        if (helper == 1) p.responsible = appPID;
        p.footprint = 50'000'000;
        table.processes[pid] = p;
      }
    }
    for (int i = 0; pid < 100 + kApps * 40 + 150; ++pid, ++i) {
      testing::FixtureProcess p;
      p.name = numbered("SimProcess", i % 20);
      p.path = "/Library/Developer/CoreSimulator/Volumes/iOS_21E213/Library/Developer/CoreSimulator/Profiles/"
               "Runtimes/iOS 17.4.simruntime/Contents/Resources/RuntimeRoot/usr/libexec/";
      p.path += p.name;
      p.footprint = 20'000'000;
      table.processes[pid] = p;
    }
    for (int i = 0; static_cast<int>(table.processes.size()) < kFixtureProcesses; ++pid, ++i) {
      testing::FixtureProcess p;
      p.name = numbered("daemon", i % 300);
      p.path = i % 3 == 0 ? "/usr/libexec/" : "/opt/local/bin/";
      p.path += p.name;
      p.footprint = 5'000'000;
      table.processes[pid] = p;
    }
  }

  static JSON description() {
    JSON running = JSON::array();
    for (int app = 0; app < kApps; ++app)
      running.push_back({{"pid", 100 + app * 40}, {"name", numbered("App ", app)}, {"bundle", numbered("com.example.app", app)}});
    return {{"counters", {{"cores", 10}}}, {"workspace", {{"running", running}}}};
  }

  // Every process uses a little processor time between snapshots.
  void work() {
    for (auto& [pid, process] : table.processes) process.userTime += 1'000'000 + static_cast<uint64_t>(pid % 97) * 10'000;
  }
  void later() { clock.set(clock.now() + 2); }
};

void BM_FixtureWarm(benchmark::State& state) {
  FixtureMac fixture;
  Activity activity(fixture.table, fixture.workspace, fixture.counters, fixture.clock);
  activity.activitySnapshot();
  for (auto _ : state) {
    state.PauseTiming();
    fixture.work();
    fixture.later();
    state.ResumeTiming();
    benchmark::DoNotOptimize(activity.activitySnapshot());
  }
  state.counters["processes"] = static_cast<double>(fixture.table.processes.size());
}
BENCHMARK(BM_FixtureWarm)->Unit(benchmark::kMillisecond);

void BM_FixtureCold(benchmark::State& state) {
  FixtureMac fixture;
  for (auto _ : state) {
    Activity activity(fixture.table, fixture.workspace, fixture.counters, fixture.clock);
    benchmark::DoNotOptimize(activity.activitySnapshot());
  }
  state.counters["processes"] = static_cast<double>(fixture.table.processes.size());
}
BENCHMARK(BM_FixtureCold)->Unit(benchmark::kMillisecond);

// The real processes of this machine; the stand-in lists no apps, so every process goes to a named group.
struct RealMac {
  SystemClock systemClock;
  ManualClock clock;
  Journal journal{systemClock};
  StandInMac mac = StandInMac::fromDescription(journal, JSON::object());
  StandInWorkspace workspace{mac, journal};
  StandInSystemCounters counters{mac, nullptr};
  ProcProcessTable table;
};

void BM_ProcWarm(benchmark::State& state) {
  RealMac real;
  Activity activity(real.table, real.workspace, real.counters, real.clock);
  JSON last = activity.activitySnapshot();
  for (auto _ : state) {
    state.PauseTiming();
    real.clock.set(real.clock.now() + 2);
    state.ResumeTiming();
    last = activity.activitySnapshot();
    benchmark::DoNotOptimize(last);
  }
  state.counters["processes"] = last["processes"].get<double>();
}
BENCHMARK(BM_ProcWarm)->Unit(benchmark::kMillisecond);

void BM_ProcCold(benchmark::State& state) {
  RealMac real;
  JSON last;
  for (auto _ : state) {
    Activity activity(real.table, real.workspace, real.counters, real.clock);
    last = activity.activitySnapshot();
    benchmark::DoNotOptimize(last);
  }
  state.counters["processes"] = last["processes"].get<double>();
}
BENCHMARK(BM_ProcCold)->Unit(benchmark::kMillisecond);

// A second request within 1.8 s: the stored object again.
void BM_Repeat(benchmark::State& state) {
  FixtureMac fixture;
  Activity activity(fixture.table, fixture.workspace, fixture.counters, fixture.clock);
  activity.activitySnapshot();
  for (auto _ : state) benchmark::DoNotOptimize(activity.activitySnapshot());
}
BENCHMARK(BM_Repeat)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zidaz::bench

BENCHMARK_MAIN();
