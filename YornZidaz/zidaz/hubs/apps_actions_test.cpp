// The running apps and media through the dispatcher: "app.activate", "app.quit" with its check, "apps",
// skipping and full screen, and "playing".

#include "base/file_io.h"
#include "zidaz/hubs/testing/action_calls.h"
#include "platform/testing/test_mac.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

class AppsActionsTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;

  void SetUp() override {
    JSON running = JSON::parse(R"([
      {"pid": 1, "name": "Finder", "bundle": "com.apple.finder"},
      {"pid": 2, "name": "Helper", "policy": "accessory"},
      {"pid": 3, "name": "Pages", "bundle": "com.example.pages", "onQuit": "stays",
       "bundleURL": "file:///Applications/Pages.app/"},
      {"pid": 4, "onQuit": "stays"},
      {"pid": 5, "name": "Notes", "onQuit": "stays"},
      {"pid": 6, "name": "Quitter"}
    ])");
    JSON windows = JSON::parse(R"([
      {"pid": 3, "title": "Report", "sheet": true},
      {"pid": 4, "subrole": "AXDialog"},
      {"pid": 5, "title": "Note"}
    ])");
    build(JSON{{"workspace", {{"running", running}}},
               {"windowServer", {{"windows", windows}}},
               {"accessibility", {{"trusted", true}}}});
  }

  void build(JSON description) {
    agent.reset();
    mac = std::make_unique<testing::TestMac>(dispatcher, std::move(description));
    std::filesystem::create_directories(mac->platform.supportFolder());
    writeFileAtomically(mac->platform.supportFolder() / "config.json",
                        JSON{{"port", 8787}, {"key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}.dump());
    desk = PairingDesk::make(dispatcher, mac->panels, mac->application, mac->hostNames);
    agent = Zidaz::make(mac->platform, dispatcher, *desk, {});
  }

  // The reply, after `settle` seconds when the action waits that long (and not before).
  std::optional<HTTPResponse> action(const JSON& body, double settle = 0) {
    return testing::settledAction(*agent, dispatcher, body, settle);
  }
  static JSON json(const std::optional<HTTPResponse>& response) { return testing::replyJSON(response); }
  static void expectError(const std::optional<HTTPResponse>& response, int status, const std::string& text) {
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(json(response)["error"], text);
  }
};

TEST_F(AppsActionsTest, TheReportListsTheRegularApps) {
  std::optional<HTTPResponse> answer;
  agent->handleAuthenticated({"GET", "/v1/state", {}, ""}, "/v1/state", {},
                             [&](HTTPResponse response) { answer = std::move(response); });
  dispatcher.runUntilIdle();
  std::vector<int> pids;
  const JSON apps = json(answer)["state"]["apps"];
  for (const JSON& entry : apps) pids.push_back(entry["pid"].get<int>());
  EXPECT_EQ(pids, (std::vector<int>{4, 1, 5, 3, 6}));
}

TEST_F(AppsActionsTest, QuitRefusalsReplyAtOnce) {
  expectError(action({{"id", "app.quit"}}), 400, "app.quit needs an app");
  expectError(action({{"id", "app.quit"}, {"value", 4294967297LL}}), 400, "app.quit needs an app");
  expectError(action({{"id", "app.quit"}, {"value", 1}}), 400, "The Finder app stays open.");
  expectError(action({{"id", "app.quit"}, {"value", 2}}), 400, "That app is no longer running.");
  expectError(action({{"id", "app.quit"}, {"value", 77}}), 400, "That app is no longer running.");
}

TEST_F(AppsActionsTest, AQuitIsCheckedAgainAfterItsDelay) {
  struct Case {
    int pid;
    std::optional<std::string> asking;
  };
  const Case cases[] = {
      {3, "Pages is asking something on the Mac before it quits. Answer it there."},
      {4, "That app is asking something on the Mac before it quits. Answer it there."},
      {5, std::nullopt},  // still running, nothing asked
      {6, std::nullopt},  // gone
  };
  for (const Case& c : cases) {
    auto reply = action({{"id", "app.quit"}, {"value", c.pid}}, 0.8);
    if (c.asking) {
      expectError(reply, 400, *c.asking);
    } else {
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200) << c.pid;
      EXPECT_TRUE(json(reply)["state"].contains("apps")) << c.pid;
    }
  }
  std::vector<int> pids;
  for (const auto& app : mac->workspace.runningApplications())
    if (!app.terminated) pids.push_back(app.pid);
  EXPECT_EQ(pids, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(AppsActionsTest, ActivatingNeedsARunningAppAndRepliesOnceSettled) {
  expectError(action({{"id", "app.activate"}}), 404, "That app is no longer running.");
  expectError(action({{"id", "app.activate"}, {"value", 77}}), 404, "That app is no longer running.");
  auto reply = action({{"id", "app.activate"}, {"value", 3}}, 0.3);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(mac->effects("workspace"), (std::vector<std::string>{"openApplication"}));
  const JSON apps = json(reply)["state"]["apps"];
  ASSERT_FALSE(apps.empty());
  for (const JSON& entry : apps) EXPECT_EQ(entry["active"], entry["pid"] == 3);
}

// Music, Safari in front and a player without scripts; who plays and what Music allows varies.
JSON mediaMac(JSON processes, JSON appleEvents = JSON::object(), bool trusted = true, int locked = 0) {
  JSON events = {{"players", {{"com.apple.Music", {{"position", 30}}}}}};
  events.update(appleEvents);
  return {{"workspace",
           {{"running", JSON::parse(R"([
             {"pid": 50, "name": "Music", "bundle": "com.apple.Music"},
             {"pid": 51, "name": "Safari", "bundle": "com.apple.Safari", "active": true},
             {"pid": 52, "name": "VLC", "bundle": "org.videolan.vlc"}])")}}},
          {"windowServer",
           {{"session", {{"CGSSessionScreenIsLocked", locked}}},
            {"windows", JSON::parse(R"([{"pid": 51, "title": "Cats - YouTube - Safari"}, {"pid": 52, "title": "Film"}])")}}},
          {"audio", {{"processes", std::move(processes)}}},
          {"appleEvents", events},
          {"accessibility", {{"trusted", trusted}}}};
}

JSON plays(int pid) { return JSON::array({{{"id", 9}, {"pid", pid}, {"playing", true}}}); }

TEST_F(AppsActionsTest, SkippingByScriptOrByKey) {
  const JSON granted = {{"consent", {{"com.apple.Music", "granted"}}}};
  auto withError = [&](JSON failure) {
    JSON events = granted;
    events["scriptErrors"] = {{"com.apple.Music", failure}};
    return events;
  };
  constexpr char kForward[] = R"(tell application id "com.apple.Music" to set player position to (player position + 10))";
  constexpr char kBack[] = R"(tell application id "com.apple.Music" to set player position to (player position - 10))";
  struct Case {
    const char* name;
    JSON mac;
    JSON body;
    double settle;            // 0: replies at once
    std::optional<std::string> error;
    std::optional<int> key;   // the key pressed, if any
    bool scriptRuns;
  };
  const Case cases[] = {
      {"consent given", mediaMac(plays(50), granted), {{"id", "media.skipforward"}}, 0, std::nullopt, std::nullopt, true},
      {"cannot compile", mediaMac(plays(50), withError("compile")), {{"id", "media.skipforward"}}, 0, std::nullopt,
       std::nullopt, true},
      {"consent not asked yet", mediaMac(plays(50)), {{"id", "media.skipforward"}}, 0,
       "Skipping in Music needs one yes on the Mac. Vantrel Zidaz's setup is open there on that step.", std::nullopt,
       false},
      {"refused by the system", mediaMac(plays(50), withError(-1743)), {{"id", "media.skipforward"}}, 0,
       "Vantrel Zidaz needs permission to control Music. Allow it in System Settings \u203a Privacy & Security \u203a "
       "Automation.",
       std::nullopt, true},
      {"hangs: the key after the limit", mediaMac(plays(50), withError("hang")), {{"id", "media.skipforward"}}, 0.45,
       std::nullopt, 124, true},
      {"other error", mediaMac(plays(50), withError(-600)), {{"id", "media.skipback"}}, 0.45, std::nullopt, 123, true},
      {"YouTube in front", mediaMac(plays(51)), {{"id", "media.skipforward"}}, 0.05, std::nullopt, 37, false},
      {"YouTube back by pid", mediaMac(JSON::array({{{"id", 8}, {"pid", 52}, {"playing", true}}, plays(51)[0]})),
       {{"id", "media.skipback"}, {"value", 51}}, 0.05, std::nullopt, 38, false},
      {"a player without scripts", mediaMac(plays(52)), {{"id", "media.skipforward"}}, 0.45, std::nullopt, 124, false},
      // Its title is not looked at: only what plays counts as YouTube.
      {"nothing playing, a browser in front", mediaMac(JSON::array()), {{"id", "media.skipback"}}, 0.05, std::nullopt,
       123, false},
      {"not trusted", mediaMac(plays(52), JSON::object(), false), {{"id", "media.skipforward"}}, 0,
       "Skipping needs Accessibility permission. On the Mac, choose Allow keyboard and window control in the Vantrel "
       "Zidaz menu.",
       std::nullopt, false},
      {"locked", mediaMac(plays(52), JSON::object(), true, 1), {{"id", "media.skipback"}}, 0, "The Mac is locked. Unlock it to skip.",
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.mac);
    auto reply = action(c.body, c.settle);
    ASSERT_TRUE(reply);
    if (c.error) expectError(reply, 400, *c.error);
    else EXPECT_EQ(reply->status, 200);
    auto scripts = mac->journal.entries("appleEvents");
    std::erase_if(scripts, [](const auto& entry) { return entry.effect != "runScript"; });
    ASSERT_EQ(scripts.size(), c.scriptRuns ? 1u : 0u);
    if (c.scriptRuns) {
      EXPECT_EQ(scripts[0].details["source"], c.body["id"] == "media.skipforward" ? kForward : kBack);
      EXPECT_EQ(scripts[0].details["timeout"], 3);
    }
    auto keys = mac->journal.entries("inputEvents");
    ASSERT_EQ(keys.size(), c.key ? 2u : 0u);
    if (c.key) {
      EXPECT_EQ(keys[0].details, (JSON{{"keyCode", *c.key}, {"flags", 0}}));
    }
  }
  build(mediaMac(plays(50), granted));
  action({{"id", "media.skipforward"}});
  EXPECT_EQ(mac->journal.entries("appleEvents").back().details["source"], kForward);
  EXPECT_EQ(mac->mac.section("appleEvents")["players"]["com.apple.Music"]["position"], 40);
}

TEST_F(AppsActionsTest, FullScreenPressesFInTheTargetOnceItIsInFront) {
  struct Case {
    const char* name;
    JSON processes;
    JSON body;
    uint64_t flags;
    int activated;
  };
  const Case cases[] = {
      {"a browser in front, nothing playing", JSON::array(), {{"id", "media.fullscreen"}}, 0, 51},
      {"a player by pid", plays(50), {{"id", "media.fullscreen"}, {"value", 52}}, 0x140000, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(mediaMac(c.processes));
    auto reply = action(c.body, 0.45);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    auto keys = mac->journal.entries("inputEvents");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].effect, "keyUp");
    EXPECT_EQ(keys[1].details, (JSON{{"keyCode", 3}, {"flags", c.flags}}));
    EXPECT_EQ(mac->journal.entries("workspace").at(0).details, (JSON{{"pid", c.activated}, {"allWindows", false}}));
  }
  build(mediaMac(JSON::array()));
  mac->mac.change([](JSON& model) { model["workspace"]["running"][1]["active"] = false; });
  expectError(action({{"id", "media.fullscreen"}}), 400, "Nothing is playing. Start the video on the Mac first.");
}

TEST_F(AppsActionsTest, ThePlayingKeyNamesWhatPlays) {
  build(mediaMac(plays(51)));
  std::optional<HTTPResponse> answer;
  agent->handleAuthenticated({"GET", "/v1/state", {}, ""}, "/v1/state", {},
                             [&](HTTPResponse response) { answer = std::move(response); });
  dispatcher.runUntilIdle();
  EXPECT_EQ(json(answer)["state"]["playing"], JSON::parse(R"([{"pid": 51, "name": "Safari", "title": "Cats - YouTube"}])"));
}

TEST_F(AppsActionsTest, PresentationNotesComeFromTheWorkQueueAsTheyAre) {
  build(JSON::parse(R"({
    "workspace": {"running": [{"pid": 60, "name": "Keynote", "bundle": "com.apple.iWork.Keynote", "active": true}]},
    "appleEvents": {"presentations": {"com.apple.iWork.Keynote": {"slide": 3, "count": 12, "notes": "Hi"}}}})"));
  auto reply = action({{"id", "present.notes"}});
  ASSERT_TRUE(reply);
  JSON notes = json(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(notes["problem"], "Reading notes from Keynote needs one yes on the Mac. Vantrel Zidaz's setup is open there on that step.");
  EXPECT_FALSE(notes.contains("state"));
  mac->mac.change([](JSON& model) { model["appleEvents"]["consent"] = {{"com.apple.iWork.Keynote", "granted"}}; });
  notes = json(action({{"id", "present.notes"}}));
  EXPECT_EQ(notes["slide"], 3);
  EXPECT_EQ(notes["count"], 12);
  EXPECT_EQ(notes["notes"], "Hi");
}

TEST_F(AppsActionsTest, InstalledAppsAreReadOnTheWorkQueue) {
  const auto app = mac->platform.home / "Applications/Mine.app/Contents";
  std::filesystem::create_directories(app);
  writeFileAtomically(app / "Info.plist",
                      "<plist><dict><key>CFBundleIdentifier</key><string>com.example.mine</string></dict></plist>");
  std::optional<HTTPResponse> answer;
  agent->handleAuthenticated({"GET", "/v1/apps/installed", {}, ""}, "/v1/apps/installed", {},
                             [&](HTTPResponse response) { answer = std::move(response); });
  dispatcher.runUntilIdle();
  ASSERT_TRUE(answer);
  EXPECT_EQ(json(answer), JSON::parse(R"({"ok": true, "apps": [{"bundle": "com.example.mine", "name": "Mine"}]})"));
}

}  // namespace
}  // namespace zidaz

namespace zidaz {
namespace {

// The Mac `make run` shows: its apps, what plays, skipping in Music by script and Keynote's notes.
TEST_F(AppsActionsTest, TheBuiltInMacHasItsAppsPlayersAndDeck) {
  build(StandInMac::defaultDescription());
  const JSON report = agent->stateReport();
  std::vector<std::string> names;
  for (const JSON& app : report["apps"]) {
    names.push_back(app["name"]);
    EXPECT_GT(app["pid"].get<int64_t>(), 4194304) << "never a process of this machine";
    EXPECT_EQ(app["active"], app["name"] == "Safari");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Finder", "Keynote", "Music", "Safari"}));
  EXPECT_EQ(report["playing"], JSON::parse(R"([
      {"pid": 4194402, "name": "Safari", "title": "Lecture 3: Sorting - YouTube"},
      {"pid": 4194403, "name": "Music", "title": "Clair de Lune"}])"));
  for (const RunningApplication& app : mac->workspace.runningApplications()) {
    auto icon = mac->workspace.applicationIcon(app.pid);
    ASSERT_TRUE(icon && icon->isDrawable()) << *app.name;
  }

  auto skipped = action({{"id", "media.skipforward"}, {"value", 4194403}});
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->status, 200);
  EXPECT_EQ(mac->mac.section("appleEvents")["players"]["com.apple.Music"]["position"], 52);

  std::optional<HTTPResponse> notes = action({{"id", "present.notes"}});
  JSON deck = json(notes);
  EXPECT_EQ(deck["app"], "Keynote");
  EXPECT_EQ(deck["count"], 12);
  EXPECT_EQ(deck["deck"], true);
}

}  // namespace
}  // namespace zidaz
