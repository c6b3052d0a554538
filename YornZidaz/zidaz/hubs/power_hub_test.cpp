// Keep-awake, the display-sleep timer, the screen lock and the Shortcuts list
// through the agent, over loopback as the device sends them.

#include "base/file_io.h"
#include "claude/claude_sessions.h"
#include "controls/power.h"
#include "platform/testing/sleeper.h"
#include "platform/testing/test_mac.h"
#include "zidaz/hubs/testing/signed_client.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zidaz {
namespace {

using ::testing::ElementsAre;

class PowerHubTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::unique_ptr<ClaudeSessions> sessions;
  std::unique_ptr<Power> power;
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;
  std::unique_ptr<testing::SignedClient> device;

  void build(JSON description = JSON::object(), bool withPower = true) {
    stop();
    mac = std::make_unique<testing::TestMac>(dispatcher, std::move(description), testing::Described::inFile);
    std::filesystem::create_directories(mac->platform.supportFolder());
    writeFileAtomically(mac->platform.supportFolder() / "config.json",
                        JSON{{"port", 8787}, {"key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}.dump());
    sessions = std::make_unique<ClaudeSessions>(mac->home.path(), dispatcher.clock(), mac->processProbe);
    power = std::make_unique<Power>(mac->platform, dispatcher, [this] { return sessions->list(); });
    desk = PairingDesk::make(dispatcher, mac->panels, mac->application, mac->hostNames);
    agent = Zidaz::make(mac->platform, dispatcher, *desk,
                        {.sessions = sessions.get(), .power = withPower ? power.get() : nullptr});
    power->start();
    device = std::make_unique<testing::SignedClient>(*agent, dispatcher);
  }
  void SetUp() override { build(); }
  void TearDown() override { stop(); }
  // The server's last work runs before the Mac it uses goes.
  void stop() {
    device.reset();
    agent.reset();
    power.reset();
    dispatcher.runUntilIdle();
  }

  void registerSession(int32_t pid, const std::string& status) {
    const auto file = sessions->registryFolder() / "running.json";
    std::filesystem::create_directories(file.parent_path());
    writeFileAtomically(file, JSON{{"pid", pid}, {"sessionId", "s1"}, {"cwd", "/code/shop"}, {"status", status}}.dump());
  }
  size_t creations() const {
    size_t count = 0;
    for (const auto& entry : mac->journal.entries("powerAssertions")) count += entry.effect == "create";
    return count;
  }
};

TEST_F(PowerHubTest, AwakeSetHoldsOnceForAlwaysAndReleasesForOff) {
  JSON reply = device->action({{"id", "awake.set"}, {"name", "always"}});
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["state"]["awake"], "always");
  EXPECT_EQ(reply["state"]["awakeHeld"], true);
  reply = device->action({{"id", "awake.set"}, {"name", "always"}});
  EXPECT_EQ(reply["state"]["awakeHeld"], true);
  EXPECT_EQ(creations(), 1u);
  EXPECT_EQ(mac->defaults.string("awake.mode"), "always");

  reply = device->action({{"id", "awake.set"}, {"name", "off"}});
  EXPECT_EQ(reply["state"]["awake"], "off");
  EXPECT_EQ(reply["state"]["awakeHeld"], false);
  EXPECT_EQ(mac->effects("powerAssertions"), (std::vector<std::string>{"create", "release"}));

  for (JSON name : {JSON("Always"), JSON(""), JSON(1), JSON()}) {
    JSON body = {{"id", "awake.set"}};
    if (!name.is_null()) body["name"] = name;
    reply = device->action(body);
    EXPECT_EQ(reply["status"], 400) << name;
    EXPECT_EQ(reply["error"], "awake.set needs a mode: off, claude or always");
  }
  EXPECT_EQ(mac->defaults.string("awake.mode"), "off");
}

TEST_F(PowerHubTest, ClaudeModeFollowsABusyRegisteredSession) {
  testing::Sleeper claude(testing::Sleeper::systemSleep());
  registerSession(claude.pid(), "busy");
  JSON reply = device->action({{"id", "awake.set"}, {"name", "claude"}});
  EXPECT_EQ(reply["state"]["awake"], "claude");
  EXPECT_EQ(reply["state"]["awakeHeld"], true);

  registerSession(claude.pid(), "idle");
  dispatcher.advance(Power::kWatchInterval);
  EXPECT_EQ(device->get("/v1/state")["state"]["awakeHeld"], false);
}

TEST_F(PowerHubTest, SleepTimerTakesMinutesUpTo600) {
  struct Case {
    JSON value;
    int status;
    std::optional<int> minutes;
  };
  const Case cases[] = {
      {1000, 200, 600}, {5, 200, 5}, {0, 200, std::nullopt}, {-1, 400, std::nullopt}, {JSON(), 400, std::nullopt},
      {"5", 400, std::nullopt},
  };
  for (const Case& test : cases) {
    JSON body = {{"id", "sleep.timer"}};
    if (!test.value.is_null()) body["value"] = test.value;
    JSON reply = device->action(body);
    EXPECT_EQ(reply["status"], test.status) << test.value;
    if (test.status == 400) {
      EXPECT_EQ(reply["error"], "sleep.timer needs a number of minutes");
      continue;
    }
    if (test.minutes) EXPECT_EQ(reply["state"]["sleepMinutes"], *test.minutes) << test.value;
    else EXPECT_FALSE(reply["state"].contains("sleepMinutes")) << test.value;
  }
}

TEST_F(PowerHubTest, MacLockTypesTheShortcutOrSaysItCouldNot) {
  JSON reply = device->action({{"id", "mac.lock"}});
  EXPECT_EQ(reply["status"], 200);
  EXPECT_TRUE(reply["state"].is_object());
  auto keys = mac->journal.entries("inputEvents");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].details, JSON({{"keyCode", 12}, {"flags", 1310720}}));

  build({{"inputEvents", {{"failing", true}}}});
  reply = device->action({{"id", "mac.lock"}});
  EXPECT_EQ(reply["status"], 400);
  EXPECT_EQ(reply["error"], "The Mac could not be locked.");
}

TEST_F(PowerHubTest, ShortcutsAreListedFromTheTool) {
  build({{"shortcuts", {{"output", "Plain\n  Two words \n\n\tTabbed\t"}}}});
  JSON reply = device->get("/v1/shortcuts");
  EXPECT_EQ(reply, (JSON{{"ok", true}, {"status", 200}, {"shortcuts", {"Plain", "Two words", "Tabbed"}}}));
  build();
  EXPECT_EQ(device->get("/v1/shortcuts")["shortcuts"], JSON::array());
}

TEST_F(PowerHubTest, WithoutPowerItsActionsAndKeysAreLeftOut) {
  build(JSON::object(), false);
  EXPECT_EQ(device->action({{"id", "awake.set"}, {"name", "off"}})["status"], 404);
  EXPECT_EQ(device->action({{"id", "sleep.timer"}, {"value", 1}})["status"], 404);
  JSON state = device->get("/v1/state")["state"];
  EXPECT_FALSE(state.contains("awake"));
  EXPECT_FALSE(state.contains("awakeHeld"));
  EXPECT_EQ(device->action({{"id", "mac.lock"}})["status"], 200);
}

}  // namespace
}  // namespace zidaz
