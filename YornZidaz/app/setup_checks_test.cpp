#include "app/setup_checks.h"

#include "app/testing/setup_mac.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

using testing::SetupMac;

TEST(SetupChecksTest, FlagsFollowTheMacAndTheDefaults) {
  SetupMac setup(JSON{{"accessibility", {{"trusted", true}}},
                      {"loginItems", {{"status", "enabled"}}},
                      {"privacy", {{"audioCapture", "denied"}}},
                      {"appleEvents", {{"consent", {{"com.apple.loginwindow", "asks"}}}}}});
  SetupChecks checks(setup.mac.platform, setup.hook, setup.dispatcher.main());
  EXPECT_TRUE(checks.control);
  EXPECT_TRUE(checks.login);
  EXPECT_TRUE(checks.input) << "absent input.allowed is true";
  EXPECT_FALSE(checks.claude);
  EXPECT_FALSE(checks.claudeUsed);
  EXPECT_FALSE(checks.sound);
  EXPECT_TRUE(checks.soundRefused);
  EXPECT_FALSE(checks.restart);
  EXPECT_FALSE(checks.restartReady);

  // Restart allowed while loginwindow would still ask: allowed, not ready.
  setup.mac.defaults.set("restart.allowed", true);
  setup.mac.defaults.set("input.allowed", false);
  std::filesystem::create_directories(setup.mac.home.path() / ".claude");
  checks.refresh();
  EXPECT_TRUE(checks.restart);
  EXPECT_FALSE(checks.restartReady);
  EXPECT_FALSE(checks.input);
  EXPECT_TRUE(checks.claudeUsed);
  ASSERT_TRUE(setup.hook.install());
  checks.refresh();
  EXPECT_TRUE(checks.claude);
}

TEST(SetupChecksTest, CleanupNeedsTheAnswerAndOneFolder) {
  SetupMac setup;
  SetupChecks checks(setup.mac.platform, setup.hook, setup.dispatcher.main());
  struct Case {
    std::optional<bool> answered;
    JSON folders;
    bool cleanup;
  } cases[] = {
      {true, JSON::array(), false},        {true, JSON::array({"Music"}), true}, {false, JSON::array({"Music"}), false},
      {std::nullopt, JSON::array({"Music"}), false}, {true, "Music", false},   {true, JSON::array({"Music", 3}), false},
  };
  for (const auto& c : cases) {
    if (c.answered) setup.mac.defaults.set("cleanup.answered", *c.answered);
    else setup.mac.defaults.remove("cleanup.answered");
    setup.mac.defaults.set("cleanup.folders", c.folders);
    checks.refresh();
    EXPECT_EQ(checks.cleanup, c.cleanup) << c.folders.dump();
  }
}

TEST(SetupChecksTest, RefreshedEverySecondOnTheDispatchersClock) {
  SetupMac setup(JSON{{"appleEvents", {{"consent", {{"com.apple.loginwindow", "granted"}}}}}});
  int refreshes = 0;
  SetupChecks checks(setup.mac.platform, setup.hook, setup.dispatcher.main());
  checks.onRefresh = [&] { ++refreshes; };
  EXPECT_FALSE(checks.restartReady);
  // Every second, on the dispatcher's clock, until the checks go.
  setup.dispatcher.advance(3.0);
  EXPECT_EQ(refreshes, 3);
  setup.mac.defaults.set("restart.allowed", true);
  setup.dispatcher.advance(1.0);
  EXPECT_TRUE(checks.restartReady);
}

TEST(SetupChecksTest, PollingStopsWithTheChecks) {
  SetupMac setup;
  {
    SetupChecks checks(setup.mac.platform, setup.hook, setup.dispatcher.main());
    EXPECT_EQ(setup.dispatcher.pendingTimers(), 1u);
  }
  EXPECT_EQ(setup.dispatcher.pendingTimers(), 0u);
}

}  // namespace
}  // namespace zidaz
