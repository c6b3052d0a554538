// What the vitals cost: MacStats::snapshot runs on the main queue inside every
// state report, so it must stay far below a millisecond. Measured on this
// machine's real /proc, /sys and home volume, alone and through the stand-in
// Mac as the agent composes it, and reading by reading to show where the time
// goes.

#include "base/dispatch.h"
#include "health/check_up.h"
#include "health/mac_stats.h"
#include "platform/posix/proc_system_counters.h"
#include "platform/posix/sysfs_power_sources.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_counters.h"
#include "platform/standin/standin_mac.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace zidaz::bench {
namespace {

std::filesystem::path homeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::filesystem::path(home) : std::filesystem::path("/");
}

void snapshots(benchmark::State& state, const SystemCounters& counters, const PowerSources& power) {
  SystemClock clock;
  CheckUp checkUp(counters, clock);
  MacStats stats(counters, power, checkUp, homeFolder());
  stats.snapshot();  // the first one sets the CPU base
  for (auto _ : state) {
    JSONObject snapshot = stats.snapshot();
    benchmark::DoNotOptimize(snapshot);
  }
  if (!stats.snapshot().contains("memory")) state.SkipWithError("this machine gave no memory figures");
}

// ProcSystemCounters and SysfsPowerSources straight.
void BM_SnapshotThisMachine(benchmark::State& state) {
  ProcSystemCounters counters;
  SysfsPowerSources power;
  snapshots(state, counters, power);
}

BENCHMARK(BM_SnapshotThisMachine)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// As main.cpp builds it: the built-in stand-in Mac, which leaves every reading to this machine.
void BM_SnapshotAsComposed(benchmark::State& state) {
  SystemClock clock;
  Journal journal(clock);
  StandInMac mac(journal, std::nullopt);
  ProcSystemCounters realCounters;
  SysfsPowerSources realPower;
  StandInSystemCounters counters(mac, &realCounters);
  StandInPowerSources power(mac, &realPower);
  snapshots(state, counters, power);
}

BENCHMARK(BM_SnapshotAsComposed)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// One reading of the snapshot at a time.
template <typename Read>
void BM_Reading(benchmark::State& state, Read read) {
  ProcSystemCounters counters;
  SysfsPowerSources power;
  for (auto _ : state) {
    auto value = read(counters, power);
    benchmark::DoNotOptimize(value);
  }
}

BENCHMARK_CAPTURE(BM_Reading, cpu_ticks_proc_stat,
                  [](const ProcSystemCounters& c, const SysfsPowerSources&) { return c.cpuTicks(); })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Reading, vm_statistics_proc_meminfo,
                  [](const ProcSystemCounters& c, const SysfsPowerSources&) { return c.vmStatistics(); })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Reading, swap_proc_meminfo,
                  [](const ProcSystemCounters& c, const SysfsPowerSources&) { return c.swapUsage(); })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Reading, load_proc_loadavg,
                  [](const ProcSystemCounters& c, const SysfsPowerSources&) { return c.loadAverages(); })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Reading, pressure_proc_pressure,
                  [](const ProcSystemCounters& c, const SysfsPowerSources&) { return c.memoryPressureLevel(); })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Reading, volume_statvfs,
                  [](const ProcSystemCounters& c, const SysfsPowerSources&) { return c.volumeCapacity(homeFolder()); })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Reading, power_sources_sysfs,
                  [](const ProcSystemCounters&, const SysfsPowerSources& p) { return p.powerSourceList(); })
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zidaz::bench

BENCHMARK_MAIN();
