// What a device feels of the state report: building it on the main queue, and
// the signed GET "/v1/state" round trip on loopback.

#include "loopback_agent.h"
#include "loopback_client.h"
#include "manual_agent.h"
#include "round_trips.h"
#include "controls/power.h"

#include <benchmark/benchmark.h>

#include <string>

namespace zidaz::bench {
namespace {

// Eight custom actions, as a user may keep them.
JSON eightActions() {
  JSON actions = JSON::array();
  for (int i = 0; i < 8; ++i) {
    std::string id = "a", link = "https://example.com/";
    id += std::to_string(i);
    link += std::to_string(i);
    actions.push_back({{"id", id}, {"title", "Action"}, {"kind", i % 2 ? "url" : "shell"}, {"command", link},
                       {"icon", "star"}});
  }
  return actions;
}

// The report as the agent builds it for every state reply, with the components
// that exist and eight custom actions.
void BM_StateReport(benchmark::State& state) {
  ManualAgent manual(eightActions());
  for (auto _ : state) benchmark::DoNotOptimize(manual.agent->stateReport());
  state.counters["reports"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StateReport)->MinTime(0.3);

// The same report with keep-awake's three keys: "awake", "awakeHeld" and a running "sleepMinutes".
void BM_StateReportWithPower(benchmark::State& state) {
  ManualAgent manual(eightActions());
  Power power(manual.mac.platform, manual.dispatcher);
  power.setMode(Power::Mode::always);
  power.setSleepTimer(30);
  auto agent = Zidaz::make(manual.mac.platform, manual.dispatcher, *manual.desk, {.power = &power});
  if (!agent->stateReport().contains("sleepMinutes")) {
    state.SkipWithError("the report has no sleepMinutes");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(agent->stateReport());
  state.counters["reports"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StateReportWithPower)->MinTime(0.3);

// A signed GET "/v1/state", one request per connection, as the device polls.
void BM_RoundTripSignedState(benchmark::State& state) {
  LoopbackAgent agent;
  SignedRequests requests(state, "GET", "/v1/state", {}, false);
  runRoundTrips(state, agent, [&]() -> const std::string& { return requests.next(); }, 200);
}
BENCHMARK(BM_RoundTripSignedState)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace
}  // namespace zidaz::bench

BENCHMARK_MAIN();
