// Saved layouts: what "scenes" adds to a state report (12 layouts of 24 windows over 3 displays),
// and bringing back and capturing a 30-window layout over 6 running apps on the manual clock, with
// the simulated waits, the Accessibility calls per window and the processor time.

#include "base/file_io.h"
#include "controls/brightness.h"
#include "controls/scenes.h"
#include "controls/windows.h"
#include "kept_figures.h"
#include "platform/testing/test_mac.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace zidaz::bench {
namespace {

// Three displays side by side; `apps` apps with `count` windows between them, all obeying moves.
JSON macWith(int apps, int count, bool idleApp = false) {
  JSON description = JSON::parse(R"({
    "accessibility": {"trusted": true},
    "displays": {"list": [
      {"id": 1, "builtin": true, "backlight": 0.5, "frame": {"x": 0, "y": 0, "width": 1512, "height": 982}},
      {"id": 2, "frame": {"x": 1512, "y": 0, "width": 2560, "height": 1440}},
      {"id": 3, "frame": {"x": 4072, "y": 0, "width": 1920, "height": 1080}}]},
    "audio": {"devices": [{"id": 40, "uid": "u", "name": "Speakers", "outputs": 2, "volume": 30}], "defaultOutput": 40}
  })");
  JSON running = JSON::array(), windows = JSON::array();
  for (int app = 0; app < apps; ++app)
    running.push_back({{"pid", 5000 + app}, {"name", "App " + std::to_string(app)}, {"bundle", "com.example.app" + std::to_string(app)}});
  if (idleApp) running.push_back({{"pid", 6000}, {"name", "Idle"}, {"bundle", "com.example.idle"}});
  for (int number = 1; number <= count; ++number) {
    const double x = 20 + (number % 10) * 150, y = 40 + (number % 7) * 50;
    windows.push_back({{"number", number}, {"pid", 5000 + number % apps}, {"frame", {{"x", x}, {"y", y}, {"width", 600}, {"height", 400}}}});
  }
  description["workspace"]["running"] = running;
  description["windowServer"]["windows"] = windows;
  return description;
}

std::vector<JSON> planOf(int windows) {
  std::vector<JSON> plan;
  for (int index = 0; index < windows; ++index)
    plan.push_back({{"bundle", "com.example.app" + std::to_string(index % 6)}, {"app", "App " + std::to_string(index % 6)},
                    {"display", 1 + index % 3}, {"x", 0.05 * (index % 10)}, {"y", 0.1}, {"width", 0.5}, {"height", 0.8}});
  return plan;
}

struct Agent {
  explicit Agent(bool withScenes) {
    desk = PairingDesk::make(dispatcher, mac.panels, mac.application, mac.hostNames);
    for (int layout = 0; layout < 12; ++layout) scenes.create(std::nullopt, planOf(24), std::nullopt);
    agent = Zidaz::make(mac.platform, dispatcher, *desk, {.displays = &displays, .scenes = withScenes ? &scenes : nullptr});
  }
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher, macWith(6, 30)};
  DisplayBrightness displays{mac.platform, dispatcher};
  Scenes scenes{mac.platform.displays, mac.platform.supportFolder()};
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;
};

void BM_StateReportWithoutScenes(benchmark::State& state) {
  Agent built(false);
  for (auto _ : state) benchmark::DoNotOptimize(built.agent->stateReport());
}
BENCHMARK(BM_StateReportWithoutScenes)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

void BM_StateReportWithScenes(benchmark::State& state) {
  Agent built(true);
  for (auto _ : state) benchmark::DoNotOptimize(built.agent->stateReport());
}
BENCHMARK(BM_StateReportWithScenes)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

// One apply of the 30-window layout, timed on the manual clock and on the processor.
// One apply of the 30-window layout (with one more window of an app that runs but never shows one),
// timed on the manual clock and on the processor.
void applyLayout(benchmark::State& state, bool idleApp) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, macWith(6, 30, idleApp));
  Windows windows(mac.platform, dispatcher);
  DisplayBrightness displays(mac.platform, dispatcher);
  auto scenes = std::make_unique<Scenes>(mac.platform.displays, mac.platform.supportFolder());
  // A plan holds at most 24 windows; capturing the 30 on screen makes the layout of 30.
  scenes->capture(windows, &displays, std::nullopt, std::nullopt);
  if (idleApp) {
    std::vector<Scene> all = scenes->all();
    all[0].windows.push_back({"com.example.idle", "Idle", 1, true, 0, 0, 0.5, 0.5});
    writeFileAtomically(Scenes::fileURL(mac.platform.supportFolder()), *Scenes::fileText(all));
    scenes = std::make_unique<Scenes>(mac.platform.displays, mac.platform.supportFolder());
  }
  const std::string id = scenes->all()[0].id;
  double simulated = 0, calls = 0, cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    mac.journal.clear();
    const uint64_t reads = mac.accessibility.reads();
    state.ResumeTiming();
    const double began = dispatcher.clock().monotonic();
    const std::clock_t cpuBegan = std::clock();
    benchmark::DoNotOptimize(scenes->apply(windows, &displays, id));
    cpu += double(std::clock() - cpuBegan) / CLOCKS_PER_SEC;
    simulated += dispatcher.clock().monotonic() - began;
    state.PauseTiming();
    calls += double(mac.accessibility.reads() - reads + mac.journal.entries("accessibility").size());
    state.ResumeTiming();
  }
  const double n = double(state.iterations());
  state.counters["simulatedSeconds"] = simulated / n;
  state.counters["axCallsPerWindow"] = calls / n / 30;
  state.counters["cpuMilliseconds"] = cpu / n * 1000;
  state.counters["windows"] = double(scenes->all()[0].windows.size());
}

void BM_Apply30(benchmark::State& state) { applyLayout(state, false); }
BENCHMARK(BM_Apply30)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Apply30ThenAnIdleApp(benchmark::State& state) { applyLayout(state, true); }
BENCHMARK(BM_Apply30ThenAnIdleApp)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Capture30(benchmark::State& state) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, macWith(6, 30));
  Windows windows(mac.platform, dispatcher);
  DisplayBrightness displays(mac.platform, dispatcher);
  Scenes scenes(mac.platform.displays, mac.platform.supportFolder());
  scenes.capture(windows, &displays, std::nullopt, std::nullopt);
  const std::string id = scenes.all()[0].id;
  for (auto _ : state) benchmark::DoNotOptimize(scenes.capture(windows, &displays, std::nullopt, id));
  state.counters["windows"] = double(scenes.all()[0].windows.size());
}
BENCHMARK(BM_Capture30)->Unit(benchmark::kMillisecond)->MinTime(0.3);

}  // namespace
}  // namespace zidaz::bench

int main(int argc, char** argv) {
  zidaz::bench::KeptFigures figures;
  if (!zidaz::bench::runBenchmarks(argc, argv, figures)) return 1;
  auto without = figures.microseconds("BM_StateReportWithoutScenes"), with = figures.microseconds("BM_StateReportWithScenes");
  if (without && with)
    std::printf("state report: %.1f us with \"scenes\" (12 layouts of 24 windows over 3 displays), %.1f us without: "
                "%.1f us more (%.2fx)\n",
                *with, *without, *with - *without, *with / *without);
  auto simulated = figures.counter("BM_Apply30", "simulatedSeconds"), calls = figures.counter("BM_Apply30", "axCallsPerWindow");
  auto cpu = figures.counter("BM_Apply30", "cpuMilliseconds"), count = figures.counter("BM_Apply30", "windows");
  if (simulated && calls && cpu && count)
    std::printf("apply of %.0f windows over 6 apps: %.2f s simulated, %.1f Accessibility calls a window, %.1f ms of processor\n",
                *count, *simulated, *calls, *cpu);
  auto idle = figures.counter("BM_Apply30ThenAnIdleApp", "simulatedSeconds");
  if (simulated && idle)
    std::printf("with one more app that never shows a window: %.2f s more simulated\n", *idle - *simulated);
  auto capture = figures.microseconds("BM_Capture30");
  if (capture) std::printf("capture of the 30 windows: %.2f ms\n", *capture / 1000);
  return 0;
}
