// A DDC/CI round trip against the stand-in monitor: setting the brightness
// (two writes, 30 ms apart) and then a fresh reading (the request, 50 ms, the
// reply), 110 ms of pauses in all. On the real dispatcher the pauses are slept,
// so the time is what a device feels; on the manual one they are counted, not
// slept, so the time is the code's own.

#include "base/dispatch.h"
#include "base/temporary_folder.h"
#include "controls/external_display.h"
#include "platform/standin/standin_platform.h"

#include <benchmark/benchmark.h>

namespace zidaz::bench {
namespace {

constexpr double kPauses = 0.11;

JSON monitorMac() {
  return {{"displays",
           {{"list",
             {{{"id", 1}, {"frame", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}}},
              {{"id", 2},
               {"frame", {{"x", 1920}, {"y", 0}, {"width", 2560}, {"height", 1440}}},
               {"ddc", {{"max", 100}, {"value", 60}}}}}}}}};
}

// The stand-in with a journal that neither keeps nor writes its entries, so the figures are the code's.
struct MonitorMac {
  explicit MonitorMac(Dispatcher& dispatcher)
      : standIn(dispatcher.clock(), {.home = home.path(), .description = monitorMac()}),
        external(2, standIn.platform.displayI2C, dispatcher) {}
  TemporaryFolder home;
  StandInPlatform standIn;
  ExternalDisplay external;
};

template <typename Clocked>
void roundTrips(benchmark::State& state, Dispatcher& dispatcher, Clocked& clocked) {
  MonitorMac mac(dispatcher);
  mac.external.refresh();  // the first write needs no reading first
  const double start = clocked.clock().monotonic();
  int percent = 0;
  for (auto _ : state) {
    percent = (percent + 37) % 101;
    if (!mac.external.setBrightness(percent) || !mac.external.rawBrightness()) {
      state.SkipWithError("the stand-in monitor did not answer");
      return;
    }
  }
  const double each = (clocked.clock().monotonic() - start) / static_cast<double>(state.iterations());
  state.counters["pauses_ms"] = each * 1000;
  state.counters["over_spacing_ms"] = (each - kPauses) * 1000;
}

// Real time: within 2 ms of the 110 ms of pauses.
void BM_DDCRoundTripSlept(benchmark::State& state) {
  AsioDispatcher dispatcher(1);
  roundTrips(state, dispatcher, dispatcher);
}
BENCHMARK(BM_DDCRoundTripSlept)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The code's own time, pauses counted on the manual clock: under 20 µs.
void BM_DDCRoundTripCounted(benchmark::State& state) {
  ManualDispatcher dispatcher;
  roundTrips(state, dispatcher, dispatcher);
}
BENCHMARK(BM_DDCRoundTripCounted)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

}  // namespace
}  // namespace zidaz::bench

BENCHMARK_MAIN();
