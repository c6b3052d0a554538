#include "base/file_io.h"
#include "base/notification_center.h"
#include "claude/claude_sessions.h"
#include "health/health_services.h"
#include "health/mac_health.h"
#include "zidaz/trust/pairing_desk.h"
#include "platform/testing/test_mac.h"
#include "http/url_query.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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
      {"GET", "/v1/app/windows?pid=-12", "", 200, nullptr},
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
      {"GET", "/v1/history", "", 404, "no such route"},  // an agent without the health history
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
  EXPECT_EQ(keys, (std::vector<std::string>{"accessibility", "actions", "announced", "apps", "claudeCode", "fastPresses",
                                            "hookInstalled", "input", "inputPackets", "inputPort", "locked", "mediaKeys", "name",
                                            "outputs", "playing", "prompts", "restartAllowed", "screenPictures",
                                            "windows"}));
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

// The real health services over a stand-in Mac whose counters the test fixes.
class HealthRoutesTest : public RoutesTest {
 protected:
  std::unique_ptr<MacHealth> macHealth;

  void SetUp() override {
    RoutesTest::SetUp();
    mac.mac.change([](JSON& model) {
      model["counters"] = {{"cores", 4},
                           {"load", {1.04, 1, 1}},
                           {"pressure", 4},
                           {"swap", {{"total", 0}, {"used", 0}}},
                           {"vm", {{"internal", 6}, {"pageSize", 1000}}},
                           {"physicalMemory", 8000},
                           {"volume", {{"total", 1000}, {"availableForImportantUsage", 500}}}};
      model["power"] = {{"sources", JSON::array()}, {"smartBattery", {{"CycleCount", 7}}}};
    });
    macHealth = std::make_unique<MacHealth>(mac.platform, dispatcher);
    agent = Zidaz::make(mac.platform, dispatcher, *desk,
                        {.notifications = &notifications, .health = macHealth.get(), .history = &macHealth->history()});
  }
};

TEST_F(HealthRoutesTest, VitalsWithTheCheckUpsTipAndTheHistory) {
  EXPECT_EQ(json(call("GET", "/v1/state"))["state"]["vitals"], JSON::parse(R"({"storage": {"total": 1000, "free": 500},
      "memory": {"used": 6000, "total": 8000}, "cores": 4, "load": 1.0, "swapUsed": 0, "swapTotal": 0, "pressure": 4,
      "strain": "struggling", "strainNote": "Memory is full"})"));
  // The check-up ran on the work queue: its first finding is the tip.
  EXPECT_EQ(agent->stateReport()["vitals"]["tip"], (JSON{{"title", "The Mac has run out of memory"}}));

  EXPECT_EQ(json(call("GET", "/v1/history")),
            JSON::parse(R"({"ok": true, "history": {"samples": [], "battery": {"cycles": 7}}})"));
  macHealth->history().start();
  dispatcher.advance(20);
  EXPECT_EQ(json(call("GET", "/v1/history"))["history"]["samples"],
            JSON::parse(R"([{"at": 1700000020, "cpu": 0, "memory": 75, "pressure": 4, "free": 500}])"));
}

// The session monitor over a fixture home: one session whose process is this
// test's own, one whose process has ended.
class SessionRoutesTest : public RoutesTest {
 protected:
  std::unique_ptr<ClaudeSessions> sessions;

  void SetUp() override {
    RoutesTest::SetUp();
    sessions = std::make_unique<ClaudeSessions>(mac.platform.home, dispatcher.clock(), mac.platform.processProbe);
    agent = Zidaz::make(mac.platform, dispatcher, *desk, {.notifications = &notifications, .sessions = sessions.get()});
    pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    writeSession("live", ::getpid(), "busy");
    writeSession("ended", ended, "idle");
    std::string transcript = JSON{{"type", "user"}, {"message", {{"content", "Tidy the styles"}}}}.dump() + "\n" +
                             JSON{{"type", "assistant"},
                                  {"message", {{"content", "Done: **three** files."}, {"model", "claude-sonnet"}}}}.dump() +
                             "\n";
    for (const char* id : {"live", "ended"}) {
      auto file = mac.home.path() / ".claude/projects/-code-site" / (std::string(id) + ".jsonl");
      std::filesystem::create_directories(file.parent_path());
      ASSERT_TRUE(writeFileAtomically(file, transcript));
    }
  }

  void writeSession(const std::string& id, pid_t pid, const char* status) {
    auto folder = mac.home.path() / ".claude/sessions";
    std::filesystem::create_directories(folder);
    JSON entry = {{"pid", pid}, {"sessionId", id}, {"name", "Site " + id}, {"cwd", mac.home.path().string() + "/code/site"},
                  {"status", status}, {"statusUpdatedAt", 1'699'999'990'000}};
    ASSERT_TRUE(writeFileAtomically(folder / (std::to_string(pid) + ".json"), entry.dump()));
  }

  // A Claude Code permission request held for the device, which has just been seen.
  void holdPrompt(const std::string& sessionId) {
    agent->prompts().handleHookRequest(
        JSON{{"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}}, {"session_id", sessionId}}.dump(),
        [](HTTPResponse) {});
  }
};

TEST_F(SessionRoutesTest, ReportPromptsAndDetail) {
  const JSON live = JSON::parse(R"({"id": "live", "name": "Site live", "project": "site", "status": "busy",
      "idleSeconds": 10, "last": "Done: three files."})");
  EXPECT_EQ(json(call("GET", "/v1/state"))["state"]["sessions"], JSON::array({live}));

  holdPrompt("live");
  holdPrompt("ended");
  holdPrompt("another");
  JSON prompts = json(call("GET", "/v1/prompts"));
  EXPECT_EQ(prompts["sessions"], JSON::parse(R"([{"id": "live", "name": "Site live", "status": "busy"}])"));
  ASSERT_EQ(prompts["prompts"].size(), 3u);

  auto reply = call("GET", "/v1/session?id=live");
  ASSERT_EQ(reply.status, 200);
  JSON detail = json(reply)["session"];
  EXPECT_EQ(detail["folder"], "~/code/site");
  EXPECT_EQ(detail["model"], "claude-sonnet");
  EXPECT_EQ(detail["messages"], JSON::parse(R"([{"role": "you", "text": "Tidy the styles"},
      {"role": "claude", "text": "Done: **three** files."}])"));
  ASSERT_EQ(detail["prompts"].size(), 1u);  // only the prompts of this session
  EXPECT_EQ(detail["prompts"][0]["sessionId"], "live");
  EXPECT_EQ(detail["prompts"][0], prompts["prompts"][0]);
  // A held prompt carries its running session's name from the registry.
  EXPECT_EQ(prompts["prompts"][0]["session"], "Site live");
  EXPECT_FALSE(prompts["prompts"][1].contains("session"));  // its session has ended

  // An ended session is gone, even with a prompt still held for it.
  for (const char* path : {"/v1/session?id=ended", "/v1/session?id=nobody", "/v1/session?id="}) {
    auto ended = call("GET", path);
    EXPECT_EQ(ended.status, 404) << path;
    EXPECT_EQ(json(ended)["error"], "That session has ended.") << path;
  }
}

}  // namespace
}  // namespace zidaz
