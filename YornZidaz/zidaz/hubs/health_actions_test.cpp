// GET "/v1/mac" and the actions of the health side: "process.stop", "sim.erase",
// "sim.prune", "sim.shutdown" and "fix.run".

#include "base/file_io.h"
#include "cleanup/storage_scan.h"
#include "health/activity.h"
#include "health/health_services.h"
#include "health/simulators.h"
#include "platform/testing/sleeper.h"
#include "platform/testing/write_text.h"
#include "zidaz/trust/pairing_desk.h"
#include "platform/testing/test_mac.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

// Health services whose answers the test sets; they note what the check-up was given.
class FakeHealth final : public HealthServices {
 public:
  JSON activity = {{"measured", true}, {"processes", 3}, {"apps", JSON::array()}, {"background", JSON::array()}};
  std::vector<Simulator> booted = {{"iPhone 15", "id-1"}, {"iPad Air", "id-2"}};
  JSON given;

  JSON vitals() override { return {{"strain", "fine"}, {"cpu", 12}}; }
  JSON activitySnapshot() override { return activity; }
  JSON systemLoad() override { return {{"cores", 8}}; }
  std::vector<Simulator> bootedSimulators() override { return booted; }
  JSON advice(const JSON& systemLoad, const JSON& vitals, const JSON& activityObject,
              const std::vector<Simulator>& simulators) override {
    given = {{"load", systemLoad}, {"vitals", vitals}, {"activity", activityObject}, {"simulators", simulators.size()}};
    return JSON::array({{{"title", "Shut down simulators"}, {"fix", "sim.shutdown"}, {"fixLabel", "Shut Down"}}});
  }
};

class HealthActionsTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;
  FakeHealth health;

  void makeMac(JSON description) {
    agent.reset();
    mac = std::make_unique<testing::TestMac>(dispatcher, std::move(description));
    std::filesystem::create_directories(mac->platform.supportFolder());
    writeFileAtomically(mac->platform.supportFolder() / "config.json",
                        JSON{{"port", 8787}, {"key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}.dump());
    desk = PairingDesk::make(dispatcher, mac->panels, mac->application, mac->hostNames);
  }
  void makeAgent(Zidaz::Components components) { agent = Zidaz::make(mac->platform, dispatcher, *desk, components); }
  void build(JSON description, Zidaz::Components components) {
    makeMac(std::move(description));
    makeAgent(components);
  }

  // Sends the request; the reply after the queues have run and `settle` seconds have passed.
  std::optional<HTTPResponse> request(const std::string& method, const std::string& path, const JSON& body,
                                      double settle = 0) {
    std::optional<HTTPResponse> answer;
    HTTPRequest request{method, path, {}, body.is_null() ? std::string() : body.dump()};
    agent->handleAuthenticated(request, path, {}, [&](HTTPResponse response) { answer = std::move(response); });
    dispatcher.runUntilIdle();
    if (settle > 0) {
      EXPECT_FALSE(answer) << "replied before its settling delay";
      dispatcher.advance(settle);
    }
    return answer;
  }
  std::optional<HTTPResponse> action(const JSON& body, double settle = 0) {
    return request("POST", "/v1/action", body, settle);
  }
  static JSON json(const std::optional<HTTPResponse>& response) {
    return response ? parseJSON(response->body).value_or(JSON()) : JSON();
  }
};

TEST_F(HealthActionsTest, TheMacObjectAddsSimulatorsRestartLoginAndAdvice) {
  build(JSON::object(), {});
  auto missing = request("GET", "/v1/mac", JSON());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(json(missing)["error"], "no such route");

  struct Case {
    std::optional<bool> allowed;
    const char* consent;
    const char* loginStatus;
    const char* restart;
    bool opensAtLogin;
  };
  const Case cases[] = {
      {std::nullopt, "granted", "enabled", "off", true},
      {false, "granted", "requiresApproval", "off", false},
      {true, "asks", "notRegistered", "asks", false},
      {true, "refused", "notFound", "refused", false},
      {true, "granted", "enabled", "ready", true},
  };
  for (const auto& c : cases) {
    build({{"appleEvents", {{"consent", {{"com.apple.loginwindow", c.consent}}}}},
           {"loginItems", {{"status", c.loginStatus}}}},
          {.health = &health});
    if (c.allowed) mac->defaults.set("restart.allowed", *c.allowed);
    auto reply = request("GET", "/v1/mac", JSON());
    ASSERT_TRUE(reply);
    JSON object = json(reply)["mac"];
    EXPECT_EQ(object["restart"], c.restart) << c.consent;
    EXPECT_EQ(object["opensAtLogin"], c.opensAtLogin) << c.loginStatus;
  }

  JSON object = json(request("GET", "/v1/mac", JSON()))["mac"];
  JSON expected = health.activity;
  expected["simulatorNames"] = {"iPhone 15", "iPad Air"};
  expected["restart"] = "ready";
  expected["opensAtLogin"] = true;
  // The check-up sees the object as built so far, the vitals, the system load and the booted simulators.
  EXPECT_EQ(health.given, (JSON{{"load", {{"cores", 8}}}, {"vitals", {{"strain", "fine"}, {"cpu", 12}}},
                                {"activity", expected}, {"simulators", 2}}));
  expected["advice"] = JSON::array({{{"title", "Shut down simulators"}, {"fix", "sim.shutdown"}, {"fixLabel", "Shut Down"}}});
  EXPECT_EQ(object, expected);
}

TEST_F(HealthActionsTest, ProcessStopEndsAGroupOfRealProcesses) {
  build(JSON::object(), {});
  auto unknown = action({{"id", "process.stop"}, {"name", "x"}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);  // no activity view: no such action

  Activity activity(mac->processes, mac->workspace, mac->counters, dispatcher.clock());
  makeAgent({.activity = &activity});
  // Two processes of a name of this run's own, from a temporary folder; one of the system's sleep.
  TemporaryFolder folder;
  const std::string name = "zs" + std::to_string(::getpid());
  auto program = testing::Sleeper::copyInto(folder.path(), name);
  testing::Sleeper first(program), second(program), system(testing::Sleeper::systemSleep());
  ASSERT_GT(first.pid(), 0);
  ASSERT_GT(second.pid(), 0);
  ASSERT_GT(system.pid(), 0);

  activity.activitySnapshot();
  // A refusal answers at once; only the state waits for the Mac to settle.
  auto refused = action({{"id", "process.stop"}, {"name", "sleep"}});
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(json(refused)["error"], "sleep is not something Vantrel can stop, or it has already gone.");
  EXPECT_EQ(json(action({{"id", "process.stop"}}))["error"], "process.stop needs a name");

  auto stopped = action({{"id", "process.stop"}, {"name", name}}, 0.6);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, 200);
  EXPECT_EQ(json(stopped)["ok"], true);
  EXPECT_TRUE(json(stopped).contains("state"));
  EXPECT_EQ(first.endSignal(), SIGTERM);
  EXPECT_EQ(second.endSignal(), SIGTERM);
  EXPECT_FALSE(system.hasEnded());

  // Once they have gone, a fresh snapshot no longer offers them.
  activity.activitySnapshot();
  EXPECT_EQ(json(action({{"id", "process.stop"}, {"name", name}}))["error"],
            name + " is not something Vantrel can stop, or it has already gone.");
}

// The simulator actions over a stand-in simctl that the test writes.
class SimulatorActionsTest : public HealthActionsTest {
 protected:
  TemporaryFolder fixtures;
  std::optional<StandInPathMap> paths;
  std::optional<Simulators> simulators;

  void SetUp() override {
    makeMac({{"paths", {{"root", (fixtures.path() / "mac").string()}}}});
    auto marker = fixtures.path() / "mac/Applications/Xcode.app/Contents/Developer/usr/bin/simctl";
    std::filesystem::create_directories(marker.parent_path());
    test_support::writeText(marker, "#!/bin/sh\n");
    std::filesystem::permissions(marker, std::filesystem::perms::owner_all);
    paths.emplace(mac->mac, fixtures.path() / "tools");
    simulators.emplace(mac->tools, *paths, dispatcher.clock());
    makeAgent({.simulators = &*simulators});
  }
  void TearDown() override {
    agent.reset();
    simulators.reset();
    paths.reset();
  }

  void simctl(const std::string& body) {
    auto file = fixtures.path() / "tools/simctl";
    std::filesystem::create_directories(file.parent_path());
    test_support::writeText(file, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
};

TEST_F(SimulatorActionsTest, WithoutTheStorageOverviewEraseAndPruneReplyWithoutIt) {
  JSON listing = {{"devices", {{"r", {
      {{"udid", "11111111-1111-1111-1111-111111111111"}, {"state", "Shutdown"}, {"isAvailable", true}},
      {{"udid", "22222222-2222-2222-2222-222222222222"}, {"state", "Shutdown"}, {"isAvailable", true}}}}}}};
  test_support::writeText(fixtures.path() / "listing.json", listing.dump());
  simctl("case \"$1\" in list) cat '" + (fixtures.path() / "listing.json").string() + "';; delete) exit 0;; esac");
  auto erased = action({{"id", "sim.erase"}});
  EXPECT_EQ(erased->body, R"({"note":"Erased 2 simulators","ok":true})");
  EXPECT_EQ(action({{"id", "sim.prune"}})->body, R"({"ok":true})");

  simctl("exit 1");
  auto failed = action({{"id", "sim.erase"}});
  EXPECT_EQ(failed->status, 400);
  EXPECT_EQ(json(failed)["error"], "The simulators could not be listed. Xcode's tools may not be installed on this Mac.");
  auto notPruned = action({{"id", "sim.prune"}});
  EXPECT_EQ(notPruned->status, 400);
  EXPECT_EQ(json(notPruned)["error"], "The unusable simulators could not be removed.");
}

TEST_F(SimulatorActionsTest, EraseAndPruneCarryTheStorageOverviewAndMarkItStale) {
  JSON listing = {{"devices", {{"r", {
      {{"udid", "11111111-1111-1111-1111-111111111111"}, {"state", "Shutdown"}, {"isAvailable", true}}}}}}};
  test_support::writeText(fixtures.path() / "listing.json", listing.dump());
  simctl("case \"$1\" in list) cat '" + (fixtures.path() / "listing.json").string() + "';; delete) exit 0;; esac");
  StorageScan storage(mac->platform, dispatcher, [] { return std::optional<int>(0); });
  makeAgent({.simulators = &*simulators, .storage = &storage});
  storage.state(false, false);
  dispatcher.runUntilIdle();
  ASSERT_TRUE(storage.state(false, true).contains("age"));

  for (const char* id : {"sim.prune", "sim.erase"}) {
    SCOPED_TRACE(id);
    auto reply = action({{"id", id}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    JSON body = json(reply);
    EXPECT_EQ(body["ok"], true);
    // The reset comes before the reply's overview, which therefore starts a scan.
    EXPECT_EQ(body["storage"]["scanning"], true);
    EXPECT_FALSE(body["storage"].contains("age"));
    EXPECT_TRUE(storage.state(false, true).contains("age")) << "the scan it started has run";
  }
  agent.reset();
}

TEST_F(SimulatorActionsTest, ShutDownRepliesWithTheStateAfterItSettles) {
  simctl("exit 0");
  auto all = action({{"id", "sim.shutdown"}}, 0.5);
  EXPECT_EQ(all->status, 200);
  EXPECT_TRUE(json(all).contains("state"));
  auto unknown = action({{"id", "sim.shutdown"}, {"name", "not-an-id"}}, 0.5);
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(json(unknown)["error"], "That simulator is not known.");
}

TEST_F(HealthActionsTest, FixRunRepliesPlainly) {
  build(JSON::object(), {});
  EXPECT_EQ(action({{"id", "fix.run"}, {"name", "dock"}})->body, R"({"ok":true})");
  auto unknown = action({{"id", "fix.run"}, {"name", "Dock"}});
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(json(unknown)["error"], "Vantrel Zidaz does not know that fix.");
  EXPECT_EQ(json(action({{"id", "fix.run"}}))["error"], "fix.run needs a name");
}

}  // namespace
}  // namespace zidaz
