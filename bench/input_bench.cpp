// What the trackpad feels, all in one run so that the figures stand beside
// each other:
// - the decoder alone (open, parse, checks) per datagram, for the known-answer
//   datagram and one of 32 moves, beside SealKey::open plus parseJSON of the
//   same bytes;
// - a sealed datagram from its send on loopback to its move posted on main
//   (p50, p99), beside a signed POST "/v1/input" round trip of the same move;
// - 10,000 stream datagrams a second for 10 s, none lost, and the flat-out rate;
// - a long text typed on the real main loop: the longest wait of a task posted
//   to main meanwhile, and the run beside chunks × 3 ms. By default 8 texts of
//   4000 characters (about 6 s); ZIDAZ_BENCH_FULL=1 types the whole 64 × 4000
//   a POST may carry (about 48 s).

#include "base/crypto.h"
#include "base/dispatch.h"
#include "base/temporary_folder.h"
#include "loopback_agent.h"
#include "loopback_client.h"
#include "platform/standin/standin_platform.h"
#include "zidaz/input/input_channel.h"
#include "zidaz/input/input_datagrams.h"
#include "zidaz/input/input_performer.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace zidaz::bench {
namespace {

using Steady = std::chrono::steady_clock;

double seconds(Steady::time_point from, Steady::time_point to) { return std::chrono::duration<double>(to - from).count(); }

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())))];
}

JSON moves(size_t count) {
  JSON events = JSON::array();
  for (size_t i = 0; i < count; ++i) events.push_back({{"t", "move"}, {"dx", 1}, {"dy", -1}});
  return events;
}

// A stand-in Mac that records nothing: the cost measured is the agent's, not the journal's.
struct QuietMac {
  explicit QuietMac(const Clock& clock)
      : platform(clock, {.home = home.path(),
                         .description = JSON{{"accessibility", {{"trusted", true}}},
                                             {"inputEvents", {{"pointer", {{"x", 500}, {"y", 400}}}}},
                                             {"displays",
                                              {{"list",
                                                {{{"id", 1},
                                                  {"frame", {{"x", 0}, {"y", 0}, {"width", 1000}, {"height", 800}}}}}}}}}}) {}
  TemporaryFolder home;
  StandInPlatform platform;
};

void decoderFigures() {
  const auto key = *crypto::SealKey::make(*hexData("0cde9df2a0196d84ec4441a950b013faa090842b61106c9579111b5a80205df8"));
  for (size_t events : {size_t{1}, size_t{32}}) {
    const size_t count = events == 1 ? 200'000 : 20'000;
    std::vector<Bytes> boxes;
    boxes.reserve(count);
    for (size_t n = 1; n <= count; ++n)
      boxes.push_back(*key.seal(JSON{{"s", "A"}, {"n", n}, {"ts", 1'700'000'000}, {"e", moves(events)}}.dump()));
    // The checks of every datagram, each newer than the last, so every one is accepted.
    InputDatagrams datagrams(key);
    size_t accepted = 0;
    auto start = Steady::now();
    for (const Bytes& box : boxes) accepted += datagrams.check(box, 1'700'000'000).accepted;
    const double decoder = seconds(start, Steady::now()) / static_cast<double>(count) * 1e9;
    size_t parsed = 0;
    start = Steady::now();
    for (const Bytes& box : boxes) {
      auto plain = key.open(box);
      parsed += plain && parseJSON(*plain).has_value();
    }
    const double peer = seconds(start, Steady::now()) / static_cast<double>(count) * 1e9;
    std::printf("decoder, %2zu event(s): %7.0f ns a datagram; open + parse %7.0f ns; ratio %.2f (target at most 1.5)%s\n",
                events, decoder, peer, decoder / peer, accepted == count && parsed == count ? "" : "  (SOME FAILED)");
  }
}

// The channel and the performer on the real dispatcher, and a device that sends from this thread.
struct ChannelRun {
  AsioDispatcher dispatcher{2};
  QuietMac mac{dispatcher.clock()};
  InputPerformer performer{mac.platform.platform, dispatcher};
  crypto::SealKey key = *crypto::SealKey::make(std::string(32, 'b'));
  std::shared_ptr<std::atomic<uint64_t>> accepted = std::make_shared<std::atomic<uint64_t>>(0);
  std::atomic<uint64_t> performed{0};
  std::atomic<int64_t> lastPerformedAt{0};  // steady ticks
  std::shared_ptr<InputChannel> channel;
  std::thread loop;
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in peer{};

  ChannelRun() {
    auto made = InputChannel::make(dispatcher, 0, key, accepted, [this](JSON events) {
      dispatcher.main().async([this, events = std::move(events)] {
        performer.perform(events, [this](std::optional<std::string>) {
          lastPerformedAt = Steady::now().time_since_epoch().count();
          ++performed;
        });
      });
    });
    if (!made) return;
    channel = made.value();
    channel->start();
    loop = std::thread([this] { dispatcher.run(); });
    peer.sin_family = AF_INET;
    peer.sin_port = htons(channel->localPort());
    ::inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
  }
  ~ChannelRun() {
    if (channel) channel->stop();
    dispatcher.stop();
    if (loop.joinable()) loop.join();
    dispatcher.shutdown();
    ::close(fd);
  }
  void send(const Bytes& box) const {
    ::sendto(fd, box.data(), box.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  }
  Bytes box(int64_t n, size_t events = 1) {
    return *key.seal(JSON{{"s", "A"}, {"n", n}, {"ts", dispatcher.clock().now()}, {"e", moves(events)}}.dump());
  }
  bool waitPerformed(uint64_t count, double limit) const {
    const auto deadline = Steady::now() + std::chrono::duration<double>(limit);
    while (performed.load() < count)
      if (Steady::now() > deadline) return false;
    return true;
  }
};

void latencyFigures() {
  ChannelRun run;
  if (!run.channel) {
    std::printf("datagram latency: the channel could not be made\n");
    return;
  }
  std::vector<double> samples;
  for (int64_t n = 1; n <= 3000; ++n) {
    Bytes box = run.box(n);
    const auto sent = Steady::now();
    run.send(box);
    if (!run.waitPerformed(static_cast<uint64_t>(n), 1.0)) break;
    samples.push_back(static_cast<double>(run.lastPerformedAt.load() - sent.time_since_epoch().count()) / 1e6);
  }
  std::printf("sealed datagram, send to posted move on main: p50 %.3f ms, p90 %.3f ms, p99 %.3f ms over %zu (target p99 "
              "at most 0.2 ms)\n",
              percentile(samples, 0.5), percentile(samples, 0.9), percentile(samples, 0.99), samples.size());
}

// The same move as a signed POST "/v1/input", through the whole agent.
void postFigures() {
  AsioDispatcher dispatcher(2);
  QuietMac mac(dispatcher.clock());
  InputPerformer performer(mac.platform.platform, dispatcher);
  writeBenchConfig(mac.platform.platform.supportFolder(), ZidazConfig::kDefaultPort);
  auto desk = PairingDesk::make(dispatcher, mac.platform.panels, mac.platform.application, mac.platform.hostNames);
  auto agent = Zidaz::make(mac.platform.platform, dispatcher, *desk, {.input = &performer});
  agent->config().port = 0;
  std::promise<uint16_t> ready;
  agent->onStatus = [&](const std::string&) {
    try {
      ready.set_value(agent->server()->localPort());
    } catch (...) {
    }
  };
  std::thread loop([&] { dispatcher.run(); });
  dispatcher.main().async([agent] { agent->start(); });
  auto future = ready.get_future();
  const uint16_t port = future.wait_for(std::chrono::seconds(5)) == std::future_status::ready ? future.get() : 0;
  const DeviceKeys keys = DeviceKeys::fromConfigKey(kPairingKey);
  const std::string body = JSON{{"events", moves(1)}}.dump();
  std::vector<double> samples;
  std::string reply;
  for (int i = 0; port != 0 && i < 2000; ++i) {
    auto fields = keys.signatureFields("POST", "/v1/input", body,
                                       std::to_string(static_cast<long long>(dispatcher.clock().now())),
                                       "bench-input-" + std::to_string(i));
    const std::string request = requestText("POST", "/v1/input", fields, body);
    const auto start = Steady::now();
    if (exchange(port, request, reply, 5) != 200) break;
    samples.push_back(seconds(start, Steady::now()) * 1e3);
  }
  std::printf("signed POST /v1/input round trip:             p50 %.3f ms, p99 %.3f ms over %zu\n",
              percentile(samples, 0.5), percentile(samples, 0.99), samples.size());
  std::promise<void> stopped;
  dispatcher.main().async([&] {
    if (agent->server()) agent->server()->stop();
    stopped.set_value();
  });
  stopped.get_future().wait_for(std::chrono::seconds(5));
  dispatcher.stop();
  loop.join();
  agent.reset();
  dispatcher.shutdown();
}

void rateFigures() {
  {
    ChannelRun run;
    if (!run.channel) return;
    constexpr int64_t kRate = 10'000;
    constexpr int64_t kSeconds = 10;
    const auto start = Steady::now();
    for (int64_t n = 1; n <= kRate * kSeconds; ++n) {
      const auto due = start + std::chrono::nanoseconds(n * 1'000'000'000 / kRate);
      Bytes box = run.box(n);
      while (Steady::now() < due) {
      }
      run.send(box);
    }
    run.waitPerformed(kRate * kSeconds, 2.0);
    std::printf("10,000 datagrams a second for 10 s: %llu sent, %llu accepted, %llu performed%s\n",
                static_cast<unsigned long long>(kRate * kSeconds), static_cast<unsigned long long>(run.accepted->load()),
                static_cast<unsigned long long>(run.performed.load()),
                run.performed.load() == kRate * kSeconds ? ", none lost" : ", SOME LOST");
  }
  {
    // Flat out: sent as fast as this thread seals and sends, in bursts the socket's buffer holds.
    ChannelRun run;
    if (!run.channel) return;
    constexpr int64_t kCount = 100'000;
    std::vector<Bytes> boxes;
    for (int64_t n = 1; n <= kCount; ++n) boxes.push_back(run.box(n));
    const auto start = Steady::now();
    for (int64_t n = 1; n <= kCount; ++n) {
      run.send(boxes[static_cast<size_t>(n - 1)]);
      if (n % 64 == 0) run.waitPerformed(static_cast<uint64_t>(n - 64), 1.0);
    }
    run.waitPerformed(kCount, 2.0);
    const double took = seconds(start, Steady::now());
    std::printf("flat out: %.0f datagrams a second performed (%llu of %lld)\n",
                static_cast<double>(run.performed.load()) / took, static_cast<unsigned long long>(run.performed.load()),
                static_cast<long long>(kCount));
  }
}

void typingFigures() {
  const bool full = std::getenv("ZIDAZ_BENCH_FULL") && std::string(std::getenv("ZIDAZ_BENCH_FULL")) == "1";
  const size_t texts = full ? 64 : 8;
  AsioDispatcher dispatcher(2);
  QuietMac mac(dispatcher.clock());
  InputPerformer performer(mac.platform.platform, dispatcher);
  JSON events = JSON::array();
  for (size_t i = 0; i < texts; ++i) events.push_back({{"t", "text"}, {"text", std::string(4000, 'x')}});
  std::atomic<bool> ended{false};
  std::thread loop([&] { dispatcher.run(); });
  const auto start = Steady::now();
  std::atomic<double> finished{0};
  dispatcher.main().async([&] {
    performer.perform(events, [&](std::optional<std::string>) {
      finished = seconds(start, Steady::now());
      ended = true;
    });
  });
  // A task posted to main every millisecond: how long it waits is how long main was held (plus
  // the time the system takes to wake a sleeping main thread).
  std::vector<double> waits;
  while (!ended) {
    std::promise<double> ran;
    const auto posted = Steady::now();
    dispatcher.main().async([&] { ran.set_value(seconds(posted, Steady::now())); });
    waits.push_back(ran.get_future().get());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double longest = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
  dispatcher.stop();
  loop.join();
  const double chunks = static_cast<double>(texts) * 4000 / 16;
  const double planned = chunks * InputPerformer::kChunkPause;
  std::printf("typing %zu x 4000 characters: wait of a task on main p50 %.3f ms, p99 %.3f ms, longest %.3f ms (target "
              "under 1 ms); run %.2f s beside %.0f chunks x 3 ms = %.2f s, %+.1f %% (target within 10 %%)\n",
              texts, percentile(waits, 0.5) * 1e3, percentile(waits, 0.99) * 1e3, longest * 1e3, finished.load(), chunks,
              planned, (finished.load() / planned - 1) * 100);
}

}  // namespace
}  // namespace zidaz::bench

int main() {
  using namespace zidaz::bench;
  decoderFigures();
  latencyFigures();
  postFigures();
  rateFigures();
  typingFigures();
  return 0;
}
