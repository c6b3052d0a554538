#include "controls/power.h"

#include "base/file_io.h"
#include "platform/testing/test_mac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

namespace zidaz {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The agent itself plays music: a regular app whose audio process runs output.
JSON playingMac(bool trusted) {
  const int pid = static_cast<int>(::getpid());
  return {{"accessibility", {{"trusted", trusted}}},
          {"workspace", {{"running", JSON::array({{{"pid", pid + 1}, {"name", "Music"}}})}}},
          {"audio", {{"processes", JSON::array({{{"id", 90}, {"pid", pid + 1}, {"playing", true}}})}}}};
}

class PowerTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac = std::make_unique<testing::TestMac>(dispatcher);
  std::vector<JSONObject> records;
  std::unique_ptr<Power> power;

  void build(JSON description = JSON::object(), std::optional<JSON> storedMode = std::nullopt) {
    power.reset();
    mac = std::make_unique<testing::TestMac>(dispatcher, std::move(description));
    if (storedMode) mac->defaults.set(Power::kModeKey, *storedMode);
    power = std::make_unique<Power>(mac->platform, dispatcher, [this] { return records; });
  }
  void SetUp() override { build(); }

  std::vector<JSON> held() const { return mac->mac.section("powerAssertions").value("held", JSON::array()); }
  std::vector<Journal::Entry> assertions() const { return mac->journal.entries("powerAssertions"); }
  // The calls of a stand-in tool, which it writes to the journal file itself.
  std::vector<JSON> toolCalls(const std::string& tool) const {
    std::vector<JSON> calls;
    auto text = readFile(mac->home.path() / "journal.jsonl");
    if (!text) return calls;
    size_t start = 0;
    while (start < text->size()) {
      size_t end = text->find('\n', start);
      auto line = parseJSON(std::string_view(*text).substr(start, end - start));
      if (line && (*line)["service"] == "tools" && (*line)["effect"] == tool) calls.push_back((*line)["details"]["arguments"]);
      start = end == std::string::npos ? text->size() : end + 1;
    }
    return calls;
  }
};

TEST_F(PowerTest, AlwaysHoldsOneAssertionUntilOff) {
  power->setMode(Power::Mode::always);
  power->setMode(Power::Mode::always);
  EXPECT_TRUE(power->isHolding());
  EXPECT_EQ(mac->defaults.string("awake.mode"), "always");
  auto created = assertions();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].effect, "create");
  EXPECT_EQ(created[0].details, JSON({{"type", "PreventUserIdleSystemSleep"}, {"level", 255},
                                      {"name", "Vantrel Zidaz is keeping this Mac awake"}, {"id", 1}}));
  EXPECT_EQ(held().size(), 1u);

  power->setMode(Power::Mode::off);
  EXPECT_FALSE(power->isHolding());
  EXPECT_EQ(mac->defaults.string("awake.mode"), "off");
  ASSERT_EQ(assertions().size(), 2u);
  EXPECT_EQ(assertions()[1].effect, "release");
  EXPECT_EQ(assertions()[1].details, JSON({{"id", 1}}));
  EXPECT_THAT(held(), IsEmpty());
}

TEST_F(PowerTest, TheStoredModeIsReadExactlyAndNothingIsHeldBeforeStart) {
  const std::pair<std::optional<JSON>, Power::Mode> cases[] = {
      {JSON("always"), Power::Mode::always}, {JSON("claude"), Power::Mode::claude}, {JSON("Always"), Power::Mode::off},
      {JSON(2), Power::Mode::off},           {std::nullopt, Power::Mode::off},
  };
  for (const auto& [stored, mode] : cases) {
    build(JSON::object(), stored);
    EXPECT_EQ(power->mode(), mode) << (stored ? stored->dump() : "absent");
    EXPECT_FALSE(power->isHolding());
  }
  build(JSON::object(), JSON("always"));
  power->start();
  EXPECT_TRUE(power->isHolding());
}

TEST_F(PowerTest, ClaudeFollowsTheBusySessionsAtEachWatch) {
  records = {{{"status", "idle"}}, {{"status", "busy"}}};
  build(JSON::object(), JSON("claude"));
  power->start();
  EXPECT_TRUE(power->isHolding());

  records = {{{"status", "idle"}}, {{"status", 1}}, JSONObject::object()};
  dispatcher.advance(19.9);
  EXPECT_TRUE(power->isHolding()) << "between checks the hold stays as it was";
  dispatcher.advance(0.1);
  EXPECT_FALSE(power->isHolding());
  records = {{{"status", "busy"}}};
  dispatcher.advance(20);
  EXPECT_TRUE(power->isHolding());
  EXPECT_EQ(assertions().size(), 3u);

  // Without the sessions, "claude" holds nothing.
  power.reset();
  mac = std::make_unique<testing::TestMac>(dispatcher);
  Power alone(mac->platform, dispatcher);
  alone.setMode(Power::Mode::claude);
  EXPECT_FALSE(alone.isHolding());
}

TEST_F(PowerTest, AFailedCreationIsTriedAgainAtTheNextCheck) {
  build({{"powerAssertions", {{"failing", true}}}}, JSON("always"));
  power->start();
  EXPECT_FALSE(power->isHolding());
  ASSERT_EQ(assertions().size(), 1u);
  EXPECT_FALSE(assertions()[0].details.contains("id"));
  mac->mac.change([](JSON& model) { model["powerAssertions"]["failing"] = false; });
  dispatcher.advance(20);
  EXPECT_TRUE(power->isHolding());
  EXPECT_EQ(held().size(), 1u);
}

TEST_F(PowerTest, MinutesLeftAreRoundedUpAndAtLeastOne) {
  struct Case {
    int64_t minutes;
    double elapsed;
    std::optional<int64_t> left;
  };
  const Case cases[] = {
      {1000, 0, 600}, {0, 0, std::nullopt}, {10, 570, 1}, {10, 539, 2}, {10, 599.99, 1}, {1, 0, 1}, {45, 0, 45},
  };
  for (const Case& test : cases) {
    build();
    power->setSleepTimer(test.minutes);
    dispatcher.advance(test.elapsed);
    EXPECT_EQ(power->sleepMinutesLeft(), test.left) << test.minutes << " minutes, " << test.elapsed << " s later";
  }
}

TEST_F(PowerTest, ARestartedOrStoppedCountdownNeverFires) {
  power->setSleepTimer(1);
  power->setSleepTimer(0);
  EXPECT_EQ(power->sleepMinutesLeft(), std::nullopt);
  dispatcher.advance(120);
  power->setSleepTimer(1);
  dispatcher.advance(50);
  power->setSleepTimer(2);  // from the full value again
  dispatcher.advance(70 + 1.2);
  EXPECT_THAT(toolCalls("pmset"), IsEmpty());
  EXPECT_EQ(power->sleepMinutesLeft(), 1);
  dispatcher.advance(50);
  EXPECT_THAT(toolCalls("pmset"), ElementsAre(JSON::array({"displaysleepnow"})));
}

// Children of this process that have ended but were never reaped.
std::vector<std::string> unreapedChildren() {
  std::vector<std::string> zombies;
  const std::string parent = " " + std::to_string(::getpid()) + " ";
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    auto stat = readFile(std::string("/proc/") + entry->d_name + "/stat");
    if (!stat) continue;
    const size_t close = stat->rfind(')');
    // "pid (name) state ppid ...": a zombie whose parent is this process.
    if (close != std::string::npos && stat->compare(close, 3, ") Z") == 0 &&
        stat->compare(close + 3, parent.size(), parent) == 0)
      zombies.push_back(entry->d_name);
  }
  if (proc) ::closedir(proc);
  return zombies;
}

TEST_F(PowerTest, AtTheEndPlayingMediaIsPausedOnceThenTheDisplaySleeps) {
  build(playingMac(true));
  power->setSleepTimer(1);
  dispatcher.advance(60);
  EXPECT_EQ(power->sleepMinutesLeft(), std::nullopt) << "the countdown is over before the display sleeps";
  auto keys = mac->journal.entries("inputEvents");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].details["data1"], (16 << 16) | 0xa00);
  EXPECT_EQ(keys[1].details["data1"], (16 << 16) | 0xb00);
  dispatcher.advance(1.19);
  EXPECT_THAT(toolCalls("pmset"), IsEmpty());
  dispatcher.advance(0.01);
  EXPECT_THAT(toolCalls("pmset"), ElementsAre(JSON::array({"displaysleepnow"})));
  EXPECT_THAT(unreapedChildren(), IsEmpty());
  EXPECT_EQ(mac->journal.entries("inputEvents").size(), 2u);
}

TEST_F(PowerTest, WithoutAudioOrTrustNoKeyIsPressedButTheDisplaySleeps) {
  for (JSON description : {JSON::object(), playingMac(false)}) {
    build(description);
    power->setSleepTimer(1);
    dispatcher.advance(61.2);
    EXPECT_THAT(mac->journal.entries("inputEvents"), IsEmpty()) << description;
    EXPECT_THAT(toolCalls("pmset"), ElementsAre(JSON::array({"displaysleepnow"}))) << description;
  }
  EXPECT_THAT(unreapedChildren(), IsEmpty());
}

TEST_F(PowerTest, AReleasedPowerStopsReacting) {
  power->start();
  power->setSleepTimer(1);
  power.reset();
  EXPECT_EQ(dispatcher.pendingTimers(), 0u);
  dispatcher.advance(120);
  EXPECT_THAT(toolCalls("pmset"), IsEmpty());
}

}  // namespace
}  // namespace zidaz
