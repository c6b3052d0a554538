#pragma once

// The timed loop that every round-trip benchmark shares.

#include "base/dispatch.h"
#include "loopback_agent.h"
#include "loopback_client.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// Signed requests, made ahead in batches with the timer paused while a batch is
// made, as the device does this work on its own processor. Every request has a
// nonce of its own. Sealed requests carry "x-yorn-enc: 1", which asks for a
// sealed reply, and their body, when there is one, is sealed with the body key.
class SignedRequests {
 public:
  SignedRequests(benchmark::State& state, std::string method, std::string path, Bytes plainBody, bool sealed)
      : state_(state),
        keys_(DeviceKeys::fromConfigKey(kPairingKey)),
        method_(std::move(method)),
        path_(std::move(path)),
        plainBody_(std::move(plainBody)),
        sealed_(sealed) {
    refill();
  }

  // The next request; may be called before the timed loop once or a few times.
  const std::string& next() {
    if (next_ == batch_.size()) {
      state_.PauseTiming();
      refill();
      state_.ResumeTiming();
    }
    return batch_[next_++];
  }

  const DeviceKeys& keys() const { return keys_; }

 private:
  void refill() {
    // The agent accepts a time within two minutes of its own; a batch is used up within a second.
    const std::string time = std::to_string(static_cast<long long>(SystemClock().now()));
    for (auto& text : batch_) {
      Bytes body = sealed_ && !plainBody_.empty() ? keys_.bodyKey->seal(plainBody_).value_or(Bytes()) : plainBody_;
      auto fields = keys_.signatureFields(method_, path_, body, time, "bench-nonce-" + std::to_string(counter_++));
      if (sealed_) fields["x-yorn-enc"] = "1";
      text = requestText(method_, path_, fields, body);
    }
    next_ = 0;
  }

  benchmark::State& state_;
  const DeviceKeys keys_;
  const std::string method_;
  const std::string path_;
  const Bytes plainBody_;
  const bool sealed_;
  std::vector<std::string> batch_ = std::vector<std::string>(512);
  size_t next_ = 0;
  uint64_t counter_ = 0;
};

}  // namespace zidaz::bench
