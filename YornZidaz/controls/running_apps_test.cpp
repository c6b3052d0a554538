#include "controls/running_apps.h"

#include "controls/windows.h"
#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

JSON app(int pid, JSON extra = JSON::object()) {
  JSON entry = {{"pid", pid}};
  entry.update(extra);
  return entry;
}

struct AppsFixture {
  ManualDispatcher dispatcher;
  testing::TestMac mac;
  explicit AppsFixture(JSON running, JSON windows = JSON::array(), bool trusted = true)
      : mac(dispatcher, {{"workspace", {{"running", std::move(running)}}},
                         {"windowServer", {{"windows", std::move(windows)}}},
                         {"accessibility", {{"trusted", trusted}}}}) {}
};

TEST(RunningApps, TheListKeepsRegularAppsByNameWithoutCaseAndNamesTheNameless) {
  AppsFixture fixture(JSON::array({
      app(10, {{"name", "beta"}, {"bundle", "com.example.beta"}, {"hidden", true}}),
      app(11, {{"name", "Menu Helper"}, {"policy", "accessory"}}),
      app(12, {{"name", "Alpha"}, {"bundle", "com.example.alpha"}, {"active", true}}),
      app(13),
      app(14, {{"name", "Gone"}, {"terminated", true}}),
      app(15, {{"name", "Gamma"}}),
      app(16, {{"name", "Daemon"}, {"policy", "prohibited"}}),
  }));
  EXPECT_EQ(runningAppsList(fixture.mac.workspace),
            JSON::parse(R"([
              {"pid": 13, "name": "App", "active": false, "hidden": false},
              {"pid": 12, "name": "Alpha", "active": true, "hidden": false, "bundle": "com.example.alpha"},
              {"pid": 10, "name": "beta", "active": false, "hidden": true, "bundle": "com.example.beta"},
              {"pid": 15, "name": "Gamma", "active": false, "hidden": false}
            ])"));
}

TEST(RunningApps, QuittingRefusesTheFinderAndAppsWithoutADockIconAndReportsARefusal) {
  struct Case {
    const char* name;
    int pid;
    std::optional<std::string> refusal;
    bool stillListed;
  };
  const Case cases[] = {
      {"the Finder", 1, "The Finder app stays open.", true},
      {"an accessory", 2, "That app is no longer running.", true},
      {"no such pid", 99, "That app is no longer running.", false},
      {"terminated", 3, "That app is no longer running.", false},
      {"refuses", 4, "That app would not close.", true},
      {"stays", 5, std::nullopt, true},
      {"quits", 6, std::nullopt, false},
  };
  for (const Case& c : cases) {
    AppsFixture fixture(JSON::array({
        app(1, {{"name", "Finder"}, {"bundle", "com.apple.finder"}}),
        app(2, {{"policy", "accessory"}}),
        app(3, {{"terminated", true}}),
        app(4, {{"onQuit", "refuses"}}),
        app(5, {{"onQuit", "stays"}}),
        app(6),
    }));
    EXPECT_EQ(terminateApp(fixture.mac.workspace, c.pid), c.refusal) << c.name;
    bool listed = false;
    for (const auto& running : fixture.mac.workspace.runningApplications())
      listed |= running.pid == c.pid && !running.terminated;
    EXPECT_EQ(listed, c.stillListed) << c.name;
    const auto asked = fixture.mac.journal.entries("workspace");
    const bool reachesTheApp = c.pid >= 4 && c.pid <= 6;
    ASSERT_EQ(asked.size(), reachesTheApp ? 1u : 0u) << c.name;
    if (reachesTheApp) {
      EXPECT_EQ(asked[0].details, (JSON{{"pid", c.pid}, {"accepted", c.pid != 4}})) << c.name;
    }
  }
}

TEST(RunningApps, ActivatingOpensTheBundleAgainOrBringsAllWindowsForward) {
  AppsFixture fixture(JSON::array({
      app(20, {{"name", "Safari"}, {"bundleURL", "file:///Applications/Safari.app/"}, {"active", true}}),
      app(21, {{"name", "Tool"}}),
  }));
  EXPECT_TRUE(activateApp(fixture.mac.workspace, 21));
  EXPECT_TRUE(activateApp(fixture.mac.workspace, 20));
  EXPECT_FALSE(activateApp(fixture.mac.workspace, 22));
  const auto effects = fixture.mac.journal.entries("workspace");
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(effects[0].effect, "activate");
  EXPECT_EQ(effects[0].details, (JSON{{"pid", 21}, {"allWindows", true}}));
  EXPECT_EQ(effects[1].effect, "openApplication");
  EXPECT_EQ(effects[1].details, (JSON{{"url", "file:///Applications/Safari.app/"},
                                      {"activates", true},
                                      {"hides", false},
                                      {"addsToRecents", true}}));
  EXPECT_TRUE(fixture.mac.workspace.runningApplications()[0].active);
  EXPECT_FALSE(fixture.mac.workspace.runningApplications()[1].active);
}

TEST(ScreenLock, OnlyANumberInTheSessionLocks) {
  struct Case {
    const char* name;
    JSON session;
    bool locked;
  };
  const Case cases[] = {
      {"one", {{"CGSSessionScreenIsLocked", 1}}, true},
      {"zero", {{"CGSSessionScreenIsLocked", 0}}, false},
      {"fraction", {{"CGSSessionScreenIsLocked", 0.5}}, true},
      {"text", {{"CGSSessionScreenIsLocked", "1"}}, false},
      {"absent", JSON::object(), false},
      {"no session", nullptr, false},
  };
  for (const Case& c : cases) {
    ManualDispatcher dispatcher;
    testing::TestMac mac(dispatcher, {{"windowServer", {{"session", c.session}}}});
    EXPECT_EQ(isScreenLocked(mac.windowServer), c.locked) << c.name;
  }
}

TEST(AppIsAsking, ADialogOrSheetOnAVisibleWindowAsks) {
  struct Case {
    const char* name;
    JSON appExtra;
    JSON windows;
    bool trusted;
    bool asking;
  };
  const JSON sheet = {{"pid", 30}, {"title", "Untitled"}, {"sheet", true}};
  const Case cases[] = {
      {"sheet", JSON::object(), JSON::array({sheet}), true, true},
      {"dialog", JSON::object(), {{{"pid", 30}, {"subrole", "AXDialog"}}}, true, true},
      {"system dialog", JSON::object(), {{{"pid", 30}, {"subrole", "AXSystemDialog"}}}, true, true},
      {"sheet among children", JSON::object(),
       {{{"pid", 30}, {"children", {{{"role", "AXButton"}}, {{"role", "AXSheet"}}}}}}, true, true},
      {"plain windows", JSON::object(), {{{"pid", 30}}, {{"pid", 30}, {"children", {{{"role", "AXButton"}}}}}}, true,
       false},
      {"minimized dialog", JSON::object(), {{{"pid", 30}, {"subrole", "AXDialog"}, {"minimized", true}}}, true, false},
      {"another app's sheet", JSON::object(), {{{"pid", 31}, {"sheet", true}}}, true, false},
      {"hidden app", {{"hidden", true}}, JSON::array({sheet}), true, false},
      {"not trusted", JSON::object(), JSON::array({sheet}), false, false},
  };
  for (const Case& c : cases) {
    AppsFixture fixture(JSON::array({app(30, c.appExtra), app(31)}), c.windows, c.trusted);
    EXPECT_EQ(appIsAsking(fixture.mac.accessibility, 30), c.asking) << c.name;
  }
}

}  // namespace
}  // namespace zidaz
