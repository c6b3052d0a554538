// What trust costs: checking a signed request, sealing and opening a body of
// 4 KiB with the body key, and the round trip on loopback of a signed request
// with a sealed body beside the unsigned ping, so that the difference between
// the two is the price of the trust path as a device feels it.

#include "base/crypto.h"
#include "base/dispatch.h"
#include "loopback_agent.h"
#include "loopback_client.h"
#include "round_trips.h"
#include "zidaz/trust/request_verifier.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zidaz::bench {
namespace {

constexpr size_t kSealedBodySize = 4096;

// The HMAC-SHA256 that verify computes, alone: the signed message of a GET /v1/state.
void BM_SignatureHmac(benchmark::State& state) {
  const DeviceKeys keys = DeviceKeys::fromConfigKey(kPairingKey);
  const Bytes message = RequestVerifier::signedMessage(HTTPRequest{"GET", "/v1/state", {}, {}}, "1700000000",
                                                       "bench-nonce-0");
  for (auto _ : state) {
    Bytes mac = crypto::hmacSha256(keys.pairingKey, message);
    benchmark::DoNotOptimize(mac.data());
  }
  state.counters["hmacs"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_SignatureHmac)->MinTime(0.3);

// RequestVerifier::verify of a signed GET /v1/state. Every accepted nonce stays
// in the replay table for the replay window, so each request gets a fresh nonce
// and the manual clock moves on by window / table per request: the table then
// holds `replay_table` nonces throughout, as it does for a device that sends
// that many requests in five minutes.
void BM_Verify(benchmark::State& state) {
  const auto table = static_cast<double>(state.range(0));
  const DeviceKeys keys = DeviceKeys::fromConfigKey(kPairingKey);
  ManualClock clock;
  RequestVerifier verifier(clock, keys.pairingKey);
  const double step = RequestVerifier::kReplayWindow / table;
  double now = clock.now();
  uint64_t counter = 0;

  // Requests are signed ahead in batches with the timer paused, each with the time it is checked at.
  std::vector<std::pair<double, HTTPRequest>> batch(4096);
  auto refill = [&] {
    for (auto& [at, request] : batch) {
      now += step;
      at = now;
      request = HTTPRequest{"GET", "/v1/state", {}, {}};
      request.headers = keys.signatureFields(request.method, request.path, request.body,
                                             std::to_string(static_cast<long long>(at)),
                                             "bench-nonce-" + std::to_string(counter++));
    }
  };
  auto verifyBatch = [&](size_t count) {
    for (size_t i = 0; i < count; ++i) {
      clock.set(batch[i].first);
      if (!verifier.verify(batch[i].second)) return false;
    }
    return true;
  };

  // The table is filled before the timed loop starts.
  for (double filled = 0; filled < table; filled += static_cast<double>(batch.size())) {
    refill();
    if (!verifyBatch(batch.size())) {
      state.SkipWithError("a freshly signed request was refused");
      return;
    }
  }
  refill();
  size_t next = 0;
  for (auto _ : state) {
    if (next == batch.size()) {
      state.PauseTiming();
      refill();
      next = 0;
      state.ResumeTiming();
    }
    clock.set(batch[next].first);
    if (!verifier.verify(batch[next].second)) {
      state.SkipWithError("a freshly signed request was refused");
      break;
    }
    ++next;
  }
  state.counters["verifies"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Verify)->ArgName("replay_table")->Arg(1)->Arg(300)->Arg(3000)->MinTime(0.3);

// Sealing and opening with the body key; the 64-byte body shows the fixed cost of one call.
void BM_Seal(benchmark::State& state) {
  const DeviceKeys keys = DeviceKeys::fromConfigKey(kPairingKey);
  const auto size = static_cast<size_t>(state.range(0));
  const Bytes plain(size, 'p');
  for (auto _ : state) {
    auto sealed = keys.bodyKey->seal(plain);
    if (!sealed) {
      state.SkipWithError("sealing failed");
      break;
    }
    benchmark::DoNotOptimize(sealed->data());
  }
  state.counters["seals"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

BENCHMARK(BM_Seal)->ArgName("body")->Arg(kSealedBodySize)->Arg(64)->MinTime(0.3);

void BM_Open(benchmark::State& state) {
  const DeviceKeys keys = DeviceKeys::fromConfigKey(kPairingKey);
  const auto size = static_cast<size_t>(state.range(0));
  const Bytes sealed = keys.bodyKey->seal(Bytes(size, 'p')).value_or(Bytes());
  for (auto _ : state) {
    auto plain = keys.bodyKey->open(sealed);
    if (!plain) {
      state.SkipWithError("opening failed");
      break;
    }
    benchmark::DoNotOptimize(plain->data());
  }
  state.counters["opens"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

BENCHMARK(BM_Open)->ArgName("body")->Arg(kSealedBodySize)->Arg(64)->MinTime(0.3);

// The unsigned ping, for comparison with the signed and sealed round trip below.
void BM_RoundTripPing(benchmark::State& state) {
  LoopbackAgent agent(static_cast<unsigned>(state.range(0)));
  const std::string request = requestText("GET", "/v1/ping");
  runRoundTrips(state, agent, [&request]() -> const std::string& { return request; }, 200);
}

// The pool argument is AsioDispatcher's: 0 is the pool the agent runs with, 1 a single pool thread.
BENCHMARK(BM_RoundTripPing)->ArgName("pool")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// A signed request with a sealed body, on a route that does not exist, so the
// reply (a sealed 404 "no such route") costs nothing beyond the trust path:
// verify, open, the hop to the main queue and back, seal.
void BM_RoundTripSignedSealed(benchmark::State& state) {
  LoopbackAgent agent(static_cast<unsigned>(state.range(0)));
  const DeviceKeys keys = DeviceKeys::fromConfigKey(kPairingKey);
  const std::string method = "POST";
  const std::string path = "/v1/bench/no-such-route";
  const Bytes plainBody = R"({"bench":"a small JSON body, as an action sends"})";
  uint64_t counter = 0;

  // Requests are signed and sealed ahead in batches with the timer paused, as
  // the device does this work on its own processor.
  std::vector<std::string> batch(512);
  auto refill = [&] {
    const std::string time = std::to_string(static_cast<long long>(SystemClock().now()));
    for (auto& text : batch) {
      Bytes sealed = keys.bodyKey->seal(plainBody).value_or(Bytes());
      auto fields = keys.signatureFields(method, path, sealed, time, "bench-nonce-" + std::to_string(counter++));
      fields["x-yorn-enc"] = "1";
      text = requestText(method, path, fields, sealed);
    }
  };

  // One exchange before the timed loop shows that the request passes the trust
  // path: its reply must be sealed and open under the body key. Its status is
  // the one every timed reply must carry.
  refill();
  std::string reply;
  int expected = agent.ready() ? exchange(agent.port(), batch.front(), reply) : 0;
  auto opened = keys.bodyKey->open(replyBody(reply));
  if (agent.ready() && (replyHead(reply).find("Content-Type: application/octet-stream") == std::string_view::npos ||
                        !opened)) {
    state.SkipWithError(("the reply was not sealed: " + reply.substr(0, 200)).c_str());
    return;
  }
  if (opened) state.SetLabel("reply " + std::to_string(expected) + " " + *opened);

  size_t next = 1;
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
      expected);
}

BENCHMARK(BM_RoundTripSignedSealed)->ArgName("pool")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace
}  // namespace zidaz::bench

BENCHMARK_MAIN();
