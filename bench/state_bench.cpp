// What a device feels of the state report: building it on the main queue, and
// the signed GET "/v1/state" round trip on loopback.

#include "base/file_io.h"
#include "loopback_agent.h"
#include "loopback_client.h"
#include "round_trips.h"

#include <benchmark/benchmark.h>

namespace zidaz::bench {
namespace {

// The report as the agent builds it for every state reply, with the components that exist.
void BM_StateReport(benchmark::State& state) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher);
  std::filesystem::create_directories(mac.platform.supportFolder());
  JSON actions = JSON::array();
  for (int i = 0; i < 8; ++i) {
    std::string id = "a", link = "https://example.com/";
    id += std::to_string(i);
    link += std::to_string(i);
    actions.push_back({{"id", id}, {"title", "Action"}, {"kind", i % 2 ? "url" : "shell"}, {"command", link},
                       {"icon", "star"}});
  }
  writeFileAtomically(ZidazConfig::fileURL(mac.platform.supportFolder()),
                      JSON{{"port", 8787}, {"key", std::string(kPairingKey)}, {"actions", actions}}.dump(), 0600);
  auto desk = PairingDesk::make(dispatcher, mac.panels, mac.application, mac.hostNames);
  auto agent = Zidaz::make(mac.platform, dispatcher, *desk);
  for (auto _ : state) benchmark::DoNotOptimize(agent->stateReport());
  state.counters["reports"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StateReport)->MinTime(0.3);

// A signed GET "/v1/state", one request per connection, as the device polls.
void BM_RoundTripSignedState(benchmark::State& state) {
  LoopbackAgent agent;
  const DeviceKeys keys = DeviceKeys::fromConfigKey(kPairingKey);
  uint64_t counter = 0;
  std::vector<std::string> batch(512);
  auto refill = [&] {
    const std::string time = std::to_string(static_cast<long long>(SystemClock().now()));
    for (auto& text : batch) {
      std::string nonce = "state-nonce-";
      nonce += std::to_string(counter++);
      auto fields = keys.signatureFields("GET", "/v1/state", "", time, nonce);
      text = requestText("GET", "/v1/state", fields, "");
    }
  };
  refill();
  size_t next = 0;
  runRoundTrips(
      state, agent,
      [&]() -> const std::string& {
        if (next == batch.size()) {
          state.PauseTiming();
          refill();
          next = 0;
          state.ResumeTiming();
        }
        return batch[next++];
      },
      200);
}
BENCHMARK(BM_RoundTripSignedState)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace
}  // namespace zidaz::bench

BENCHMARK_MAIN();
