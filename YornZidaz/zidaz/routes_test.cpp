#include "base/file_io.h"
#include "base/notification_center.h"
#include "health/health_services.h"
#include "zidaz/pairing_desk.h"
#include "zidaz/test_agent.h"
#include "zidaz/url_query.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

// A check-up whose vitals and findings the test sets, counting its runs.
class FakeHealth final : public HealthServices {
 public:
  JSON vitalsObject = {{"strain", "high"}};
  JSON findings = JSON::array({{{"title", "Close some tabs"}, {"fix", "fix.run"}, {"fixLabel", "Close"}}});
  int checkUps = 0;

  JSON vitals() override { return vitalsObject; }
  JSON activitySnapshot() override { return {{"measured", true}}; }
  JSON systemLoad() override { return {{"cores", 8}}; }
  std::vector<Simulator> bootedSimulators() override { return {}; }
  JSON advice(const JSON&, const JSON&, const JSON& activity, const std::vector<Simulator>&) override {
    EXPECT_EQ(activity["measured"], true);
    ++checkUps;
    return findings;
  }
};

class RoutesTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher, {{"hostNames", {{"computerName", "Studio"}}}}};
  NotificationCenter notifications;
  FakeHealth health;
  std::shared_ptr<PairingDesk> desk = PairingDesk::make(dispatcher, mac.panels, mac.application, mac.hostNames);
  std::shared_ptr<Zidaz> agent;

  void SetUp() override {
    std::filesystem::create_directories(mac.platform.supportFolder());
    writeFileAtomically(mac.platform.supportFolder() / "config.json", JSON{
        {"port", 8787}, {"key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},
        {"actions", {{{"id", "a"}, {"title", "Sleep"}, {"kind", "shell"}, {"command", "pmset displaysleepnow"}},
                     {{"id", "b"}, {"title", "Docs"}, {"kind", "url"}, {"command", "https://example.com/x"}, {"icon", "book"}}}}}.dump());
    agent = Zidaz::make(mac.platform, dispatcher, *desk, {.notifications = &notifications});
  }

  HTTPResponse call(const std::string& method, const std::string& path, const Bytes& body = {}) {
    std::optional<HTTPResponse> answer;
    int replies = 0;
    HTTPRequest request{method, path, {}, body};
    agent->handleAuthenticated(request, std::string(routeOf(path)), parseQuery(path), [&](HTTPResponse response) {
      ++replies;
      answer = std::move(response);
    });
    dispatcher.runUntilIdle();
    EXPECT_EQ(replies, 1) << method << " " << path;
    return answer.value_or(HTTPResponse{});
  }

  HTTPResponse action(const JSON& body) { return call("POST", "/v1/action", body.dump()); }

  static JSON json(const HTTPResponse& response) { return parseJSON(response.body).value_or(JSON()); }
};

TEST_F(RoutesTest, RouteTableMatchesExactlyAndChecksArguments) {
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    int status;
    const char* error;  // none for a success
  };
  const Case cases[] = {
      {"GET", "/v1/session", "", 400, "session needs an id"},
      {"GET", "/v1/session?id=", "", 404, "no such route"},
      {"GET", "/v1/app/windows", "", 400, "app windows needs an app"},
      {"GET", "/v1/app/windows?pid=4294967296", "", 400, "app windows needs an app"},
      {"GET", "/v1/app/windows?pid=12x", "", 400, "app windows needs an app"},
      {"GET", "/v1/app/windows?pid=-12", "", 404, "no such route"},
      {"GET", "/v1/scene/plan", "", 404, "That layout has been deleted."},
      {"GET", "/v1/screen", "", 404, "Vantrel does not take pictures of the screen."},
      {"POST", "/v1/screen", "", 404, "no such route"},
      {"POST", "/v1/input", "not json", 400, "input needs events"},
      {"POST", "/v1/input", "[]", 400, "input needs events"},
      {"POST", "/v1/input", "{}", 400, "input needs events"},
      {"POST", "/v1/input", R"({"events":[{"t":"move"},1]})", 400, "input needs events"},
      {"GET", "/v1/input", "", 404, "no such route"},
      {"POST", "/v1/state", "", 404, "no such route"},
      {"GET", "/v1/State", "", 404, "no such route"},
      {"GET", "/v1/state/", "", 404, "no such route"},
      {"get", "/v1/state", "", 404, "no such route"},
      {"GET", "/v1/action", "", 404, "no such route"},
      {"GET", "/v2/anything", "", 404, "no such route"},
      {"GET", "/v1/state?rescan=1", "", 200, nullptr},
  };
  for (const auto& c : cases) {
    auto reply = call(c.method, c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    if (c.error) EXPECT_EQ(json(reply)["error"], c.error) << c.method << " " << c.path;
    else EXPECT_EQ(json(reply)["ok"], true);
  }
}

TEST_F(RoutesTest, StateReportKeys) {
  JSON state = json(call("GET", "/v1/state"))["state"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"actions", "announced", "claudeCode", "fastPresses", "input", "inputPackets",
                                            "inputPort", "name", "restartAllowed", "screenPictures"}));
  EXPECT_EQ(state["name"], "Studio");
  EXPECT_TRUE(state["inputPort"].is_null());
  EXPECT_EQ(state["fastPresses"], false);
  EXPECT_EQ(state["screenPictures"], "off");
  EXPECT_EQ(state["input"], true);
  EXPECT_EQ(state["restartAllowed"], false);
  EXPECT_EQ(state["claudeCode"], false);
  EXPECT_EQ(state["announced"], false);
  // The command of a shell action never leaves the Mac.
  EXPECT_EQ(state["actions"], JSON::parse(R"([{"id":"a","kind":"shell","title":"Sleep"},
      {"command":"https://example.com/x","icon":"book","id":"b","kind":"url","title":"Docs"}])"));

  mac.defaults.set("restart.allowed", true);
  mac.defaults.set("input.allowed", false);
  std::filesystem::create_directories(mac.home.path() / ".claude");
  state = agent->stateReport();
  EXPECT_EQ(state["restartAllowed"], true);
  EXPECT_EQ(state["input"], false);
  EXPECT_EQ(state["claudeCode"], true);
  mac.defaults.set("input.allowed", "no");  // not a Boolean: input stays on
  EXPECT_EQ(agent->stateReport()["input"], true);
}

TEST_F(RoutesTest, ActionBodyAndIds) {
  EXPECT_EQ(json(call("POST", "/v1/action", "nonsense"))["error"], "missing action id");
  EXPECT_EQ(json(action({{"value", 1}}))["error"], "missing action id");
  auto unknown = action({{"id", "volume.set"}, {"value", 5}});  // its component is not part of the agent
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(json(unknown)["error"], "unknown action");
  EXPECT_EQ(json(action({{"id", "Setup.ask"}}))["error"], "unknown action");
}

TEST_F(RoutesTest, SetupAskOpensTheStepOrSystemSettings) {
  std::vector<std::string> posted;
  notifications.addObserver("vantrelShowSetupStep", [&](const std::string& step) { posted.push_back(step); });
  struct Case {
    const char* topic;
    std::vector<std::string> steps;
  } cases[] = {{"accessibility", {"control"}}, {"input", {"input"}}, {"cleanup", {"cleanup"}}, {"media", {"media"}},
               {"sound", {"sound"}},           {"claude", {"claude"}}, {"restart", {"restart"}}, {"screens", {}},
               {"fulldisk", {}}};
  for (const auto& c : cases) {
    posted.clear();
    auto reply = action({{"id", "setup.ask"}, {"name", c.topic}});
    EXPECT_EQ(reply.status, 200) << c.topic;
    EXPECT_EQ(json(reply)["state"]["name"], "Studio") << c.topic;
    EXPECT_EQ(posted, c.steps) << c.topic;
  }
  auto opened = mac.journal.entries("workspace");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].details["url"], "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");
  EXPECT_EQ(mac.effects("application"), std::vector<std::string>{"activate"});

  for (const JSON& bad : {JSON{{"id", "setup.ask"}}, JSON{{"id", "setup.ask"}, {"name", "control"}},
                          JSON{{"id", "setup.ask"}, {"name", 3}}}) {
    auto reply = action(bad);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(json(reply)["error"],
              "setup.ask needs accessibility, input, cleanup, media, sound, restart, claude or fulldisk");
  }
}

class TipTest : public RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    agent = Zidaz::make(mac.platform, dispatcher, *desk, {.notifications = &notifications, .health = &health});
  }
  JSON vitals() { return agent->stateReport()["vitals"]; }
};

TEST_F(TipTest, ComputedInTheBackgroundAtMostEvery30Seconds) {
  EXPECT_FALSE(vitals().contains("tip"));  // the first report starts the check-up
  EXPECT_EQ(health.checkUps, 0);
  dispatcher.runUntilIdle();
  EXPECT_EQ(health.checkUps, 1);
  EXPECT_EQ(vitals()["tip"], (JSON{{"title", "Close some tabs"}, {"fixLabel", "Close"}}));

  dispatcher.advance(10);
  vitals();
  dispatcher.runUntilIdle();
  EXPECT_EQ(health.checkUps, 1);

  health.findings = JSON::array({{{"strain", "x"}}});  // a finding without title or fix
  dispatcher.advance(21);
  vitals();
  dispatcher.runUntilIdle();
  EXPECT_EQ(health.checkUps, 2);
  EXPECT_EQ(vitals()["tip"], (JSON{{"title", ""}}));

  health.findings = JSON::array();  // no findings clear the tip when the check-up ends
  dispatcher.advance(31);
  vitals();
  dispatcher.runUntilIdle();
  EXPECT_FALSE(vitals().contains("tip"));
}

TEST_F(TipTest, FineStrainClearsTheTipAndBusyKeepsOneComputation) {
  vitals();
  vitals();  // still busy: no second computation
  dispatcher.runUntilIdle();
  EXPECT_EQ(health.checkUps, 1);
  ASSERT_TRUE(vitals().contains("tip"));
  health.vitalsObject = {{"strain", "fine"}};
  EXPECT_FALSE(vitals().contains("tip"));
  dispatcher.advance(60);
  vitals();
  dispatcher.runUntilIdle();
  EXPECT_EQ(health.checkUps, 1);
}

}  // namespace
}  // namespace zidaz
