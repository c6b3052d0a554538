#pragma once

// The timed loop that every round-trip benchmark shares.

#include "loopback_agent.h"
#include "loopback_client.h"

#include <benchmark/benchmark.h>

#include <string>

namespace zidaz::bench {

// Runs the timed loop against `agent`: every iteration is one exchange of the
// request that `next` returns, and every reply must carry `expectedStatus`.
// `next` may pause the timer to prepare requests. Reports requests per second
// of wall time, and the resident memory that grew per request while the loop
// ran (memory the agent keeps after a connection has ended shows up there).
template <typename Next>
void runRoundTrips(benchmark::State& state, const LoopbackAgent& agent, Next&& next, int expectedStatus) {
  if (!agent.ready()) {
    state.SkipWithError(("the agent did not become ready: " + agent.status()).c_str());
    return;
  }
  std::string reply;
  const long residentBefore = residentKiB();
  for (auto _ : state) {
    const std::string& request = next();
    int status = exchange(agent.port(), request, reply);
    if (status != expectedStatus) {
      state.SkipWithError(("unexpected reply status " + std::to_string(status)).c_str());
      break;
    }
  }
  const double requests = static_cast<double>(state.iterations());
  state.counters["requests"] = benchmark::Counter(requests, benchmark::Counter::kIsRate);
  state.counters["KiB_kept_per_request"] =
      benchmark::Counter(static_cast<double>(residentKiB() - residentBefore) / (requests > 0 ? requests : 1));
}

}  // namespace zidaz::bench
