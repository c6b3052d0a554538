// The input channel of a running agent over real loopback UDP, as the device
// sends: sealed datagrams with the body key, each checked for its count in the
// state report and for the events the Mac received.

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file_io.h"
#include "http/testing/test_client.h"
#include "platform/testing/test_mac.h"
#include "zidaz/input/input_performer.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zidaz {
namespace {

// The known answer of a sealed datagram, kept beside these tests.
JSON vector() {
  static const JSON known = JSON::parse(readFile(std::string(ZIDAZ_TEST_DATA) + "/datagram.json").value_or("{}"));
  return known;
}

Bytes hexBytes(const JSON& text) { return hexData(text.get<std::string>()).value_or(Bytes()); }

// A UDP port free for the channel whose TCP port below it is free too.
uint16_t freeChannelPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int udp = ::socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    socklen_t length = sizeof address;
    ::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(udp, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t port = ntohs(address.sin6_port);
    ::close(udp);
    int tcp = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 below{};
    below.sin6_family = AF_INET6;
    below.sin6_port = htons(static_cast<uint16_t>(port - 1));
    const bool free = port > 1025 && ::bind(tcp, reinterpret_cast<sockaddr*>(&below), sizeof below) == 0;
    ::close(tcp);
    if (free) return port;
  }
  return 0;
}

// What the device does: seals datagrams with the body key and sends them to the channel.
struct Device {
  Device(crypto::SealKey sealKey, uint16_t channelPort) : key(std::move(sealKey)), port(channelPort) {}
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device() { ::close(fd); }

  crypto::SealKey key;
  uint16_t port;
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);

  void sendRaw(const std::string& bytes) const {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  }
  void send(const JSON& datagram) const { sendRaw(*key.seal(datagram.dump())); }
};

class InputChannelTest : public ::testing::Test {
 public:  // the cases of a table reach the fixture through a reference
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::unique_ptr<InputPerformer> performer;
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;
  std::unique_ptr<Device> device;
  int64_t probe = 0;

  void SetUp() override { build(); }

  void TearDown() override {
    if (agent && agent->server()) agent->server()->stop();
    agent.reset();
    dispatcher.runUntilIdle();
  }

  void build(std::optional<uint16_t> tcpPort = std::nullopt) {
    if (agent && agent->server()) agent->server()->stop();
    agent.reset();
    desk.reset();
    performer.reset();
    dispatcher.runUntilIdle();
    mac = std::make_unique<testing::TestMac>(
        dispatcher,
        JSON{{"accessibility", {{"trusted", true}}},
             {"inputEvents", {{"pointer", {{"x", 100}, {"y", 100}}}}},
             {"displays", {{"list", {{{"id", 1}, {"frame", {{"x", 0}, {"y", 0}, {"width", 1000}, {"height", 800}}}}}}}}});
    const uint16_t udpPort = tcpPort ? static_cast<uint16_t>(*tcpPort + 1) : freeChannelPort();
    ASSERT_TRUE(tcpPort || udpPort != 0);
    probe = 0;
    std::filesystem::create_directories(mac->platform.supportFolder());
    writeFileAtomically(mac->platform.supportFolder() / "config.json",
                        JSON{{"port", tcpPort.value_or(static_cast<uint16_t>(udpPort - 1))},
                             {"key", vector()["pairing_key_base64"]},
                             {"actions", JSON::array()}}
                            .dump());
    performer = std::make_unique<InputPerformer>(mac->platform, dispatcher);
    desk = PairingDesk::make(dispatcher, mac->panels, mac->application, mac->hostNames);
    agent = Zidaz::make(mac->platform, dispatcher, *desk, {.input = performer.get()});
    agent->start();
    dispatcher.runUntilIdle();
    device = std::make_unique<Device>(*crypto::SealKey::make(hexBytes(vector()["body_key"])), udpPort);
  }

  JSON report() { return agent->stateReport(); }

  // Waits until every datagram sent so far has been checked: a stream datagram of a sender of its
  // own comes last, and its scroll is left out of what the Mac received.
  void settle() {
    const uint64_t before = agent->inputPackets();
    device->send({{"s", "probe"}, {"n", ++probe}, {"ts", now()}, {"e", JSON::array({{{"t", "scroll"}}})}});
    ASSERT_TRUE(dispatcher.runUntil([&] { return agent->inputPackets() > before; }));
    dispatcher.runUntilIdle();
  }

  double now() { return dispatcher.clock().now(); }

  // The datagrams accepted, probes left out.
  uint64_t accepted() const { return agent->inputPackets() - static_cast<uint64_t>(probe); }

  std::vector<std::string> received() const {
    std::vector<std::string> out;
    for (const auto& effect : mac->effects("inputEvents"))
      if (effect != "scrollWheel") out.push_back(effect);
    return out;
  }

  JSON stream(const std::string& sender, JSON n, JSON events, double age = 0) {
    return {{"s", sender}, {"n", std::move(n)}, {"ts", now() - age}, {"e", std::move(events)}};
  }
  static JSON move() { return {{"t", "move"}, {"dx", 1}}; }
  static JSON click(const std::string& id) { return {{"t", "click"}, {"id", id}}; }
};

TEST_F(InputChannelTest, TheKnownAnswerMovesThePointer) {
  EXPECT_EQ(report()["fastPresses"], true);
  EXPECT_EQ(report()["inputPort"], device->port);
  const Bytes sealed = hexBytes(vector()["datagram_sealed"]);
  ASSERT_EQ(sealed.size(), 92u);
  // The device's box is the same as one sealed here with the vector's nonce.
  EXPECT_EQ(device->key.seal(vector()["datagram_plain"].get<std::string>(), hexBytes(vector()["datagram_nonce"])),
            sealed);
  device->sendRaw(sealed);
  settle();
  EXPECT_EQ(accepted(), 1u);
  EXPECT_EQ(report()["inputPackets"], 1 + probe);
  auto moves = mac->journal.entries("inputEvents");
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves[0].effect, "mouseMoved");
  EXPECT_EQ(moves[0].details["deltaX"], 5);
  EXPECT_EQ(moves[0].details["x"], 105);
}

TEST_F(InputChannelTest, DatagramChecks) {
  using Send = std::function<void(InputChannelTest&)>;
  struct Case {
    const char* name;
    Send send;
    uint64_t accepted;
    std::vector<std::string> received;
  };
  // Of the first 8 events, the move is left out: seven clicks.
  auto clicks = [](size_t count) {
    std::vector<std::string> effects;
    for (size_t i = 0; i < count; ++i) effects.insert(effects.end(), {"leftMouseDown", "leftMouseUp"});
    return effects;
  };
  // A stream datagram padded to `size` bytes once sealed.
  auto padded = [](InputChannelTest& t, size_t size) {
    JSON datagram = t.stream("A", 1, JSON::array({move()}));
    datagram["pad"] = "";
    const size_t plain = datagram.dump().size() + crypto::SealKey::kNonceSize + crypto::SealKey::kTagSize;
    datagram["pad"] = std::string(size - plain, 'p');
    return datagram;
  };
  const std::vector<Case> cases = {
      {"16,383 bytes are opened", [&](auto& t) { t.device->send(padded(t, 16'383)); }, 1, {"mouseMoved"}},
      {"16,384 bytes are dropped", [&](auto& t) { t.device->send(padded(t, 16'384)); }, 0, {}},
      {"another key",
       [](auto& t) {
         auto other = crypto::SealKey::make(std::string(32, 'k'));
         t.device->sendRaw(*other->seal(t.stream("A", 1, JSON::array({move()})).dump()));
       },
       0, {}},
      {"one byte changed",
       [](auto& t) {
         Bytes box = *t.device->key.seal(t.stream("A", 1, JSON::array({move()})).dump());
         box[20] ^= 1;
         t.device->sendRaw(box);
       },
       0, {}},
      {"too short to be a box", [](auto& t) { t.device->sendRaw(std::string(27, 'x')); }, 0, {}},
      {"not an object, a sender of 65 characters, a 64",
       [](auto& t) {
         t.device->sendRaw(*t.device->key.seal("[1,2]"));
         t.device->send(t.stream(std::string(65, 's'), 1, JSON::array({move()})));
         t.device->send(t.stream(std::string(64, 's'), 1, JSON::array({move()})));
       },
       1, {"mouseMoved"}},
      {"sequence 7, 5, 7, 8",
       [](auto& t) {
         for (int n : {7, 5, 7, 8}) t.device->send(t.stream("A", n, JSON::array({move()})));
       },
       2, {"mouseMoved", "mouseMoved"}},
      {"sequence numbers cut toward zero; 1e300 and a text are dropped",
       [](auto& t) {
         t.device->send(t.stream("A", 2.7, JSON::array({move()})));
         t.device->send(t.stream("A", 2.2, JSON::array({move()})));
         t.device->send(t.stream("A", 1e300, JSON::array({move()})));
         t.device->send(t.stream("A", "9", JSON::array({move()})));
         t.device->send(t.stream("B", -5, JSON::array({move()})));
       },
       2, {"mouseMoved", "mouseMoved"}},
      {"stream 59 s old is taken, 60 s old dropped",
       [](auto& t) {
         t.device->send(t.stream("A", 1, JSON::array({move()}), 59));
         t.device->send(t.stream("A", 2, JSON::array({move()}), 60));
         t.device->send(t.stream("A", 3, JSON::array({move()}), -60));
       },
       1, {"mouseMoved"}},
      {"discrete 11 s old is dropped, 9 s old taken",
       [](auto& t) {
         t.device->send(t.stream("A", 1, JSON::array({click("a")}), 11));
         t.device->send(t.stream("A", 1, JSON::array({click("b")}), 9));
       },
       1, {"leftMouseDown", "leftMouseUp"}},
      {"the same click in three datagrams clicks once",
       [](auto& t) {
         for (int n = 1; n <= 3; ++n) t.device->send(t.stream("A", n, JSON::array({click("c1")})));
       },
       1, {"leftMouseDown", "leftMouseUp"}},
      {"ten clicks perform the first eight; a move among presses is never performed",
       [](auto& t) {
         JSON clicks = JSON::array({move()});
         for (int i = 0; i < 10; ++i) clicks.push_back(click("k" + std::to_string(i)));
         t.device->send(t.stream("A", 1, clicks));
       },
       1, clicks(7)},
      {"a stream keeps only moves and scrolls; only text counts but does nothing",
       [](auto& t) {
         t.device->send(t.stream("A", 1, JSON::array({move(), {{"t", "key"}, {"key", "a"}}})));
         t.device->send(t.stream("A", 2, JSON::array({{{"t", "text"}, {"text", "hi"}}})));
         // Its number was recorded all the same.
         t.device->send(t.stream("A", 2, JSON::array({move()})));
       },
       2, {"mouseMoved"}},
      {"a press without a kind, an id of 65 characters, an event that is not an object",
       [](auto& t) {
         t.device->send(t.stream("A", 1, JSON::array({{{"id", "x"}}, click(std::string(65, 'i'))})));
         t.device->send(t.stream("A", 2, JSON::array({click("y"), 5})));
       },
       0, {}},
  };
  for (const Case& c : cases) {
    build();
    c.send(*this);
    settle();
    EXPECT_EQ(accepted(), c.accepted) << c.name;
    EXPECT_EQ(received(), c.received) << c.name;
  }
}

TEST_F(InputChannelTest, RememberedIDsAreBoundedAt512) {
  // In bursts the socket's buffer holds while nothing reads it.
  for (int i = 0; i < 600; ++i) {
    device->send(stream("A", i, JSON::array({click(std::to_string(i))})));
    if (i % 50 == 49) settle();
  }
  EXPECT_EQ(accepted(), 600u);
  // The oldest ids are forgotten and come back as new presses; the latest are still known.
  device->send(stream("A", 1, JSON::array({click("0"), click("88")})));
  device->send(stream("A", 1, JSON::array({click("599"), click("89")})));
  settle();
  EXPECT_EQ(accepted(), 601u);
  EXPECT_EQ(received().size(), 2u * 601);
}

TEST_F(InputChannelTest, SendersArePrunedOnlyBeyond32AndAfter300s) {
  device->send(stream("A", 5, JSON::array({move()})));
  for (int i = 0; i < 32; ++i) device->send(stream("S" + std::to_string(i), 1, JSON::array({move()})));
  // The device's counter restarted: dropped while its old entry stands.
  device->send(stream("A", 1, JSON::array({move()})));
  settle();
  EXPECT_EQ(accepted(), 33u);
  dispatcher.advance(301);
  device->send(stream("S0", 2, JSON::array({move()})));
  device->send(stream("A", 1, JSON::array({move()})));
  settle();
  EXPECT_EQ(accepted(), 35u);
}

TEST_F(InputChannelTest, ARestartRemakesTheChannelAndKeepsTheCount) {
  for (int n = 1; n <= 3; ++n) device->send(stream("A", n, JSON::array({move()})));
  settle();
  EXPECT_EQ(accepted(), 3u);
  const auto before = agent->inputChannel();
  agent->scheduleRestart(0);
  dispatcher.advance(0.5);
  ASSERT_TRUE(agent->inputChannel());
  EXPECT_NE(agent->inputChannel(), before);
  // The new channel knows no sender: number 1 counts again.
  device->send(stream("A", 1, JSON::array({move()})));
  settle();
  EXPECT_EQ(accepted(), 4u);
  EXPECT_EQ(report()["inputPackets"], 4 + probe);
}

TEST_F(InputChannelTest, NoChannelWithoutAPortOrAPerformer) {
  build(65535);
  EXPECT_FALSE(agent->inputChannel());
  EXPECT_EQ(report()["inputPort"], nullptr);
  EXPECT_EQ(report()["fastPresses"], false);
  EXPECT_EQ(report()["inputPackets"], 0);
  EXPECT_EQ(report()["input"], true);

  // A port another socket holds: no channel, and the report says so.
  const uint16_t busy = freeChannelPort();
  int holder = ::socket(AF_INET6, SOCK_DGRAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(busy);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  build(static_cast<uint16_t>(busy - 1));
  ::close(holder);
  EXPECT_FALSE(agent->inputChannel());
  EXPECT_EQ(report()["fastPresses"], false);

  agent.reset();
  agent = Zidaz::make(mac->platform, dispatcher, *desk);
  agent->start();
  EXPECT_FALSE(agent->inputChannel());
  agent->server()->stop();
}

TEST_F(InputChannelTest, ALongTextLeavesMainFreeAndDatagramsWait) {
  bool ended = false;
  performer->perform(JSON::array({{{"t", "text"}, {"text", std::string(4000, 'x')}}}),
                     [&](std::optional<std::string>) { ended = true; });
  // Mid-run: the state report is answered, and a datagram is checked and counted at once...
  JSON state = report();
  EXPECT_EQ(state["fastPresses"], true);
  device->send(stream("A", 1, JSON::array({move()})));
  settle();
  EXPECT_EQ(accepted(), 1u);
  EXPECT_FALSE(ended);
  // ...but its move waits for the text's last chunk.
  while (!ended) dispatcher.advance(InputPerformer::kChunkPause);
  dispatcher.runUntilIdle();
  auto effects = received();
  ASSERT_EQ(effects.size(), 501u);
  EXPECT_EQ(effects.back(), "mouseMoved");
}

// The channel on the real dispatcher: datagrams from another thread reach main in order
// (make test-tsan runs it under ThreadSanitizer).
TEST(InputChannelThreadsTest, DatagramsCrossFromTheNetworkThreadToMain) {
  AsioDispatcher dispatcher(2);
  testing::TestMac mac(dispatcher, {{"accessibility", {{"trusted", true}}}});
  InputPerformer performer(mac.platform, dispatcher);
  auto accepted = std::make_shared<std::atomic<uint64_t>>(0);
  auto key = crypto::SealKey::make(std::string(32, 'b'));
  std::atomic<int> performed{0};
  auto made = InputChannel::make(dispatcher, 0, *key, accepted, [&](JSON events) {
    dispatcher.main().async([&, events = std::move(events)] {
      performer.perform(events, [&](std::optional<std::string>) { ++performed; });
    });
  });
  ASSERT_TRUE(made);
  auto channel = made.value();
  channel->start();
  std::thread loop([&] { dispatcher.run(); });
  Device device(*key, channel->localPort());
  for (int n = 1; n <= 200; ++n)
    device.send({{"s", "A"}, {"n", n}, {"ts", dispatcher.clock().now()}, {"e", JSON::array({{{"t", "move"}, {"dx", 1}}})}});
  EXPECT_TRUE(zidaz::testing::waitRealTime([&] { return performed.load() == 200; }));
  channel->stop();
  dispatcher.stop();
  loop.join();
  dispatcher.shutdown();
  // Every accepted datagram moved the pointer once, in order.
  auto moves = mac.journal.entries("inputEvents");
  EXPECT_EQ(moves.size(), accepted->load());
}

}  // namespace
}  // namespace zidaz
