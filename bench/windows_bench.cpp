// The windows on the main queue: the on-screen list beside the stand-in's bare window list it
// reads, the on-screen windows matched with their Accessibility elements (the calls counted), and
// what the three window keys add to a state report.

#include "controls/window_tidy.h"
#include "controls/windows.h"
#include "kept_figures.h"
#include "platform/standin/standin_mac.h"
#include "platform/testing/test_mac.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace zidaz::bench {
namespace {

// `apps` regular apps with `count` windows between them, all on the built-in Mac's displays.
JSON macWith(int apps, int count) {
  JSON description = StandInMac::defaultDescription();
  JSON running = JSON::array(), windows = JSON::array();
  for (int app = 0; app < apps; ++app)
    running.push_back({{"pid", 5000 + app}, {"name", "App " + std::to_string(app)}, {"bundle", "com.example.app" + std::to_string(app)}});
  for (int number = 1; number <= count; ++number) {
    const double x = 20 + (number % 30) * 120, y = 40 + (number % 7) * 50;
    windows.push_back({{"number", number}, {"pid", 5000 + number % apps}, {"title", "Window " + std::to_string(number)},
                       {"frame", {{"x", x}, {"y", y}, {"width", 600}, {"height", 400}}}});
  }
  description["workspace"]["running"] = running;
  description["windowServer"]["windows"] = windows;
  return description;
}

void BM_BareWindowList(benchmark::State& state) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, macWith(20, 200));
  for (auto _ : state)
    benchmark::DoNotOptimize(mac.windowServer.windowList(WindowServer::kOnScreenOnly | WindowServer::kExcludeDesktopElements));
}
BENCHMARK(BM_BareWindowList)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

void BM_OnScreenWindows(benchmark::State& state) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, macWith(20, 200));
  Windows windows(mac.platform, dispatcher);
  for (auto _ : state) benchmark::DoNotOptimize(windows.onScreenWindows());
}
BENCHMARK(BM_OnScreenWindows)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

void BM_WindowFrames(benchmark::State& state) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, macWith(10, 40));
  Windows windows(mac.platform, dispatcher);
  const uint64_t before = mac.accessibility.reads();
  size_t matched = 0;
  for (auto _ : state) matched = windows.windowFrames().size();
  state.counters["axCalls"] = double(mac.accessibility.reads() - before) / double(state.iterations());
  state.counters["matched"] = double(matched);
}
BENCHMARK(BM_WindowFrames)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

// The built-in Mac's agent, with the tidy component.
struct BuiltInAgent {
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher, StandInMac::defaultDescription()};
  WindowTidy tidy{dispatcher.clock()};
  std::shared_ptr<PairingDesk> desk = PairingDesk::make(dispatcher, mac.panels, mac.application, mac.hostNames);
  std::shared_ptr<Zidaz> agent = Zidaz::make(mac.platform, dispatcher, *desk, {.tidy = &tidy});
};

void BM_StateReport(benchmark::State& state) {
  BuiltInAgent built;
  for (auto _ : state) benchmark::DoNotOptimize(built.agent->stateReport());
}
BENCHMARK(BM_StateReport)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

// What "locked", "windows" and "tidied" read, alone.
void BM_WindowKeysAlone(benchmark::State& state) {
  BuiltInAgent built;
  Windows windows(built.mac.platform, built.dispatcher);
  for (auto _ : state) {
    benchmark::DoNotOptimize(isScreenLocked(built.mac.platform.windowServer));
    benchmark::DoNotOptimize(windows.onScreenWindows());
    benchmark::DoNotOptimize(built.tidy.canPutWindowsBack());
  }
}
BENCHMARK(BM_WindowKeysAlone)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

}  // namespace
}  // namespace zidaz::bench

int main(int argc, char** argv) {
  zidaz::bench::KeptFigures figures;
  if (!zidaz::bench::runBenchmarks(argc, argv, figures)) return 1;
  auto bare = figures.microseconds("BM_BareWindowList"), listed = figures.microseconds("BM_OnScreenWindows");
  if (bare && listed)
    std::printf("onScreenWindows (200 windows of 20 apps): %.2fx the bare window list (%.1f us against %.1f us)\n",
                *listed / *bare, *listed, *bare);
  auto frames = figures.microseconds("BM_WindowFrames");
  auto calls = figures.counter("BM_WindowFrames", "axCalls");
  if (frames && calls)
    std::printf("windowFrames (40 windows over 10 apps): %.0f Accessibility reads, %.1f us\n", *calls, *frames);
  auto report = figures.microseconds("BM_StateReport"), keys = figures.microseconds("BM_WindowKeysAlone");
  if (report && keys)
    std::printf("state report: %.1f us with the window keys, %.1f us without them (the keys add %.1f us)\n", *report,
                *report - *keys, *keys);
  return 0;
}
