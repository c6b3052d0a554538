// What trust costs: checking a signed request, sealing and opening a body of
// 4 KiB with the body key, and the round trip on loopback of a signed request
// with a sealed body beside the unsigned ping, so that the difference between
// the two is the price of the trust path as a device feels it. The signed
// GET "/v1/state" round trip comes with the steps it takes inside the agent
// (verify, the hop to main and back, the state report, sealing the reply),
// each timed alone, and a summary after the table puts them side by side.

#include "base/crypto.h"
#include "base/dispatch.h"
#include "kept_figures.h"
#include "loopback_agent.h"
#include "loopback_client.h"
#include "manual_agent.h"
#include "round_trips.h"
#include "zidaz/trust/body_key.h"
#include "zidaz/trust/request_verifier.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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
  SignedRequests requests(state, "POST", "/v1/bench/no-such-route",
                          R"({"bench":"a small JSON body, as an action sends"})", true);

  // One exchange before the timed loop shows that the request passes the trust
  // path: its reply must be sealed and open under the body key. Its status is
  // the one every timed reply must carry.
  std::string reply;
  int expected = agent.ready() ? exchange(agent.port(), requests.next(), reply) : 0;
  auto opened = requests.keys().bodyKey->open(replyBody(reply));
  if (agent.ready() && (replyHead(reply).find("Content-Type: application/octet-stream") == std::string_view::npos ||
                        !opened)) {
    state.SkipWithError(("the reply was not sealed: " + reply.substr(0, 200)).c_str());
    return;
  }
  if (opened) state.SetLabel("reply " + std::to_string(expected) + " " + *opened);
  runRoundTrips(state, agent, [&]() -> const std::string& { return requests.next(); }, expected);
}

BENCHMARK(BM_RoundTripSignedSealed)->ArgName("pool")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// The signed GET "/v1/state" that asks for a sealed reply, as a device polls:
// the round trip whose time the four benchmarks below break down.
void BM_RoundTripSignedSealedState(benchmark::State& state) {
  LoopbackAgent agent;
  SignedRequests requests(state, "GET", "/v1/state", {}, true);
  std::string reply;
  if (agent.ready() && exchange(agent.port(), requests.next(), reply) == 200) {
    auto opened = requests.keys().bodyKey->open(replyBody(reply));
    auto body = opened ? parseJSON(*opened) : std::nullopt;
    if (!body || (*body)["ok"] != true) {
      state.SkipWithError(("the state reply was not sealed: " + reply.substr(0, 200)).c_str());
      return;
    }
    state.SetLabel("sealed reply of " + std::to_string(replyBody(reply).size()) + " bytes");
  }
  runRoundTrips(state, agent, [&]() -> const std::string& { return requests.next(); }, 200);
}

BENCHMARK(BM_RoundTripSignedSealedState)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// The hop of a verified request: from the HTTP queue (the dispatcher's network
// thread, as the agent's server uses it) to the main queue, and the reply's way
// back, on the real dispatcher. Each iteration is a chain of hops that the queues pass
// on among themselves, so that waking the benchmark's own thread, which the
// agent never does, is shared out over the chain; the counter "hop" is one hop's time.
void BM_HopToMain(benchmark::State& state) {
  constexpr int kChain = 1000;
  AsioDispatcher dispatcher;
  std::thread loop([&dispatcher] { dispatcher.run(); });
  {
    Queue* http = &dispatcher.network();
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;  // guarded by lock
    // Runs on the HTTP queue: hands the request to main, whose reply comes back here.
    std::function<void(int)> hop = [&](int left) {
      if (left == 0) {
        std::lock_guard guard(lock);
        done = true;
        finished.notify_one();
        return;
      }
      dispatcher.main().async([&, left] { http->async([&, left] { hop(left - 1); }); });
    };
    for (auto _ : state) {
      std::unique_lock guard(lock);
      done = false;
      http->async([&] { hop(kChain); });
      finished.wait(guard, [&] { return done; });
    }
    // Seconds per hop: the wall time over the number of hops.
    state.counters["hop"] = benchmark::Counter(kChain, benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
  }
  dispatcher.stop();
  loop.join();
}

BENCHMARK(BM_HopToMain)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.3);

// The state report of the loopback agent's configuration and Mac, built on the main queue.
void BM_StateReport(benchmark::State& state) {
  ManualAgent manual;
  for (auto _ : state) benchmark::DoNotOptimize(manual.agent->stateReport());
  state.counters["reports"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_StateReport)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

// Sealing the state reply as the agent does it (sealReply: SealKey::seal
// with the body key, and the reply that carries the sealed bytes).
void BM_SealStateReply(benchmark::State& state) {
  ManualAgent manual;
  if (!manual.agent->bodyKey()) {
    state.SkipWithError("the bench pairing key gave no body key");
    return;
  }
  const HTTPResponse response = HTTPResponse::json(200, {{"ok", true}, {"state", manual.agent->stateReport()}});
  for (auto _ : state) {
    HTTPResponse sealed = sealReply(manual.agent->bodyKey(), response);
    if (sealed.status != 200) {
      state.SkipWithError("sealing failed");
      break;
    }
    benchmark::DoNotOptimize(sealed.body.data());
  }
  state.SetLabel("state reply of " + std::to_string(response.body.size()) + " bytes");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(response.body.size()));
}

BENCHMARK(BM_SealStateReply)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

// After the table: the trust path's round trip beside the ping's, and the
// state round trip beside the four steps that it takes inside the agent.
void printSummary(const KeptFigures& figures) {
  std::printf("\nsummary (microseconds per request)\n");
  for (const char* pool : {"pool:0", "pool:1"}) {
    auto ping = figures.microseconds(std::string("BM_RoundTripPing/") + pool);
    auto sealed = figures.microseconds(std::string("BM_RoundTripSignedSealed/") + pool);
    if (ping && sealed)
      std::printf("  round trip, %s: ping %.1f, signed and sealed POST %.1f: the trust path takes %.2fx the ping\n",
                  pool, *ping, *sealed, *sealed / *ping);
  }

  auto state = figures.microseconds("BM_RoundTripSignedSealedState");
  if (!state) return;
  std::printf("  round trip, pool:0: signed GET /v1/state with a sealed reply %.1f", *state);
  if (auto ping = figures.microseconds("BM_RoundTripPing/pool:0")) std::printf(" (%.2fx the ping)", *state / *ping);
  std::printf("\n");
  const std::pair<const char*, const char*> steps[] = {
      {"verify (RequestVerifier::verify, 300 nonces held)", "BM_Verify/replay_table:300"},
      {"hop to main and back", "BM_HopToMain"},
      {"state report (Zidaz::stateReport)", "BM_StateReport"},
      {"seal the reply (sealReply)", "BM_SealStateReply"},
  };
  double inside = 0;
  for (const auto& [what, name] : steps) {
    auto figure = figures.microseconds(name);
    if (std::string_view(name) == "BM_HopToMain")
      if (auto seconds = figures.counter(name, "hop")) figure = *seconds * 1e6;
    if (!figure) {
      std::printf("    %-58s did not run\n", what);
      continue;
    }
    inside += *figure;
    std::printf("    %-58s %8.2f  %5.1f %%\n", what, *figure, 100 * *figure / *state);
  }
  std::printf("    %-58s %8.2f  %5.1f %%\n", "these steps together", inside, 100 * inside / *state);
  std::printf("    %-58s %8.2f  %5.1f %%\n", "the rest (connection, reading, parsing, writing, client)",
              *state - inside, 100 * (*state - inside) / *state);
}

}  // namespace
}  // namespace zidaz::bench

int main(int argc, char** argv) {
  zidaz::bench::KeptFigures figures;
  if (!zidaz::bench::runBenchmarks(argc, argv, figures)) return 1;
  zidaz::bench::printSummary(figures);
  return 0;
}
