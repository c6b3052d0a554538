#include "zidaz/zidaz.h"

#include "base/file_io.h"
#include "zidaz/trust/pairing_desk.h"
#include "platform/testing/test_mac.h"
#include "zidaz/testing/paired_key.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zidaz {
namespace {

const JSON kStudio = {{"hostNames", {{"computerName", "Studio"}, {"localHostName", "Studio-Mac"}}}};

std::vector<InterfaceAddress> onlyAddress(const std::optional<std::string>& ip) {
  if (!ip) return {};
  return {{"en0", true, *ip}};
}

// A port nothing listens on at the moment.
uint16_t freePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::tcp::v4(), 0));
  return probe.local_endpoint().port();
}

// An agent on an ephemeral port, its clock counted from its first start.
class PresenceTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;
  std::vector<std::pair<double, std::string>> statuses;
  double t0 = 0;

  void build(JSON description = kStudio, std::vector<InterfaceAddress> interfaces = onlyAddress("192.168.1.20")) {
    agent.reset();
    desk.reset();
    statuses.clear();
    mac = std::make_unique<testing::TestMac>(dispatcher, std::move(description));
    mac->interfaces.list = std::move(interfaces);
    std::filesystem::create_directories(mac->platform.supportFolder());
    writeFileAtomically(mac->platform.supportFolder() / "config.json",
                        JSON{{"port", 8787}, {"key", kKey}, {"actions", JSON::array()}}.dump());
    desk = PairingDesk::make(dispatcher, mac->panels, mac->application, mac->hostNames);
    agent = Zidaz::make(mac->platform, dispatcher, *desk);
    agent->config().port = 0;
    agent->onStatus = [this](const std::string& text) { statuses.emplace_back(now(), text); };
  }

  // As the application does: the first start, then the watches.
  void launch() {
    t0 = dispatcher.clock().now();
    agent->start();
    agent->watchNetwork();
    dispatcher.runUntilIdle();
  }

  double now() { return dispatcher.clock().now() - t0; }
  void advanceTo(double t) { dispatcher.advance(t - now()); }

  static double rounded(double t) { return std::round(t * 100) / 100; }

  // When each registration was made, counted from the first start.
  std::vector<double> registeredAt() const {
    std::vector<double> out;
    for (const auto& entry : mac->journal.entries("announcer"))
      if (entry.effect == "register") out.push_back(rounded(entry.time - t0));
    return out;
  }
};

TEST_F(PresenceTest, AnnouncesTheMacWithItsTXTRecord) {
  struct Case {
    const char* name;
    JSON description;
    std::vector<InterfaceAddress> interfaces;
    std::string instance;
    std::optional<std::string> host;
    std::optional<std::string> ip;
  } cases[] = {
      {"named Mac on Wi-Fi",
       kStudio,
       {{"lo0", true, "127.0.0.1"}, {"en0", false, "fe80::1"}, {"en0", true, "192.168.1.20"}},
       "Studio",
       "Studio-Mac.local",
       "192.168.1.20"},
      {"nameless Mac with only a link-local address",
       {{"hostNames", {{"computerName", nullptr}, {"localHostName", nullptr}}}},
       {{"en0", true, "169.254.7.7"}},
       "Mac",
       std::nullopt,
       std::nullopt},
      {"the first qualifying address wins",
       kStudio,
       {{"eth0", true, "10.1.1.1"}, {"en1", true, "169.254.1.1"}, {"en2", true, "10.2.2.2"}, {"en0", true, "10.3.3.3"}},
       "Studio",
       "Studio-Mac.local",
       "10.2.2.2"},
  };
  for (const auto& c : cases) {
    build(c.description, c.interfaces);
    const uint16_t port = freePort();
    agent->config().port = port;
    launch();
    auto registrations = mac->announcer.registrations();
    ASSERT_EQ(registrations.size(), 1u) << c.name;
    const ServiceRecord& record = registrations[0].record;
    EXPECT_EQ(record.name, c.instance) << c.name;
    EXPECT_EQ(record.type, "_drumel._tcp") << c.name;
    EXPECT_EQ(record.domain, "") << c.name;
    EXPECT_EQ(record.port, port) << c.name;
    std::map<std::string, std::string> txt = {
        {"v", "1"}, {"port", std::to_string(port)}, {"id", *mac->defaults.string("drumel.macID")}};
    if (c.host) txt["host"] = *c.host;
    if (c.ip) txt["ip"] = *c.ip;
    EXPECT_EQ(record.txt, txt) << c.name;
    EXPECT_EQ(agent->announcedAddress(), c.ip) << c.name;
    EXPECT_EQ(agent->announcedName(), c.instance) << c.name;
    EXPECT_EQ(agent->announcedHost(), c.host) << c.name;
    EXPECT_TRUE(agent->server()->isAnnounced()) << c.name;
  }
}

// Every trigger of a restart, through the stand-ins, with when the listeners
// came back (each restart registers the service again 0.5 s after it ran).
TEST_F(PresenceTest, RestartsForEveryTriggerAfterItsDelay) {
  // holdServer keeps the server of the moment alive, as a request in flight does.
  enum class Do { down, up, address, wake, removed, added, holdServer };
  struct Step {
    double at;
    Do what;
    std::optional<std::string> ip = std::nullopt;  // for address
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<double> registeredAt;
    std::optional<std::string> lastIP;
  };
  const std::string home = "192.168.1.20", other = "10.0.0.7", third = "10.0.0.8";
  const Case cases[] = {
      {"an unchanged network at the monitor's first update", {}, {0}, home},
      {"a usable path again with nothing changed", {{1, Do::up}}, {0}, home},
      {"unplugged, and back with the same address",
       {{1, Do::address, std::nullopt}, {1, Do::down}, {10, Do::address, home}, {10, Do::up}},
       {0, 12},
       home},
      {"unplugged, and back with a new address",
       {{1, Do::down}, {10, Do::address, other}, {10, Do::up}},
       {0, 12},
       other},
      {"from one Wi-Fi to another with a new address", {{1, Do::address, other}, {1, Do::up}}, {0, 3}, other},
      {"the address vanishes while the path stays usable",
       {{1, Do::address, std::nullopt}, {1, Do::up}},
       {0, 3},
       std::nullopt},
      {"two address changes close together: one restart, after the first's delay",
       {{1, Do::address, other}, {1, Do::up}, {2, Do::address, third}, {2, Do::up}},
       {0, 3},
       third},
      {"a wake", {{1, Do::wake}}, {0, 4.5}, home},
      {"a wake, then an address change within 3 s",
       {{1, Do::wake}, {2, Do::address, other}, {2, Do::up}},
       {0, 4.5},
       other},
      {"an address change, then a wake", {{1, Do::address, other}, {1, Do::up}, {2, Do::wake}}, {0, 3}, other},
      {"the registration removed and back within 5 s", {{1, Do::removed}, {3, Do::added}}, {0}, home},
      {"the registration removed and still gone after 5 s", {{1, Do::removed}}, {0, 7}, home},
      {"the registration lost by a server that a restart replaced meanwhile",
       {{1, Do::removed}, {1, Do::holdServer}, {2, Do::address, other}, {2, Do::up}},
       {0, 4},
       other},
      {"a trigger between a restart and its start counts anew",
       {{1, Do::wake}, {4.2, Do::address, other}, {4.2, Do::up}},
       {0, 4.5, 6.2},
       other},
  };
  for (const auto& c : cases) {
    build();
    launch();
    std::shared_ptr<HTTPServer> held;
    for (const auto& step : c.steps) {
      advanceTo(step.at);
      switch (step.what) {
        case Do::down: mac->networkWatch.changePath(PathStatus::unsatisfied); break;
        case Do::up: mac->networkWatch.changePath(PathStatus::satisfied); break;
        case Do::address: mac->interfaces.list = onlyAddress(step.ip); break;
        case Do::wake: mac->wakeObserver.wake(); break;
        case Do::removed: ASSERT_TRUE(mac->announcer.reportRemoved()) << c.name; break;
        case Do::added: ASSERT_TRUE(mac->announcer.reportAdded()) << c.name; break;
        case Do::holdServer: held = agent->server(); break;
      }
      dispatcher.runUntilIdle();
    }
    advanceTo(30);
    EXPECT_EQ(registeredAt(), c.registeredAt) << c.name;
    auto registrations = mac->announcer.registrations();
    ASSERT_FALSE(registrations.empty()) << c.name;
    for (size_t i = 0; i + 1 < registrations.size(); ++i)
      EXPECT_FALSE(registrations[i].live) << c.name << ": a restart withdraws the old registration";
    EXPECT_TRUE(registrations.back().live) << c.name;
    auto ip = registrations.back().record.txt.find("ip");
    EXPECT_EQ(ip == registrations.back().record.txt.end() ? std::nullopt : std::optional(ip->second), c.lastIP)
        << c.name;
    EXPECT_TRUE(agent->server()->isAnnounced()) << c.name;
    EXPECT_FALSE(agent->restartPending()) << c.name;
  }
}

TEST_F(PresenceTest, AFailingListenerRetriesEvery3Point5SecondsAndAnnouncesNothing) {
  build();
  ManualDispatcher otherLoop;
  auto blocker = HTTPServer::make(otherLoop, mac->announcer, 0, [](HTTPRequest, HTTPServer::Reply) {});
  blocker->start([](ListenerState, const std::string&) {});
  otherLoop.runUntilIdle();
  const uint16_t port = blocker->localPort();
  ASSERT_NE(port, 0);

  agent->config().port = port;
  launch();
  advanceTo(8);
  std::vector<double> failures;
  for (const auto& [at, text] : statuses) {
    EXPECT_EQ(text.rfind("Could not listen on port " + std::to_string(port) + ": ", 0), 0u) << text;
    failures.push_back(rounded(at));
  }
  EXPECT_EQ(failures, (std::vector<double>{0, 3.5, 7}));
  EXPECT_TRUE(mac->announcer.registrations().empty());

  blocker->stop();
  otherLoop.runUntilIdle();
  blocker.reset();
  advanceTo(10.5);
  EXPECT_EQ(statuses.back(), std::make_pair(10.5, std::string("Ready for your iPad/iPhone")));
  EXPECT_EQ(registeredAt(), std::vector<double>{10.5});
}

TEST_F(PresenceTest, TheWatchesHoldTheAgentWeakly) {
  build();
  launch();
  std::weak_ptr<Zidaz> watched = agent;
  agent.reset();
  EXPECT_TRUE(watched.expired());
  mac->wakeObserver.wake();
  mac->networkWatch.changePath(PathStatus::unsatisfied);
  mac->networkWatch.changePath(PathStatus::satisfied);
  dispatcher.advance(10);
  EXPECT_EQ(registeredAt(), std::vector<double>{0});
}

}  // namespace
}  // namespace zidaz
