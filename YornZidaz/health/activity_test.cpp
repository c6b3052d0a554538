#include "health/activity.h"

#include "platform/standin/standin_counters.h"
#include "platform/standin/standin_workspace.h"
#include "platform/testing/fixture_process_table.h"

#include <gtest/gtest.h>

#include <csignal>

namespace zidaz {
namespace {

using testing::FixtureProcess;

constexpr uint64_t MB = 1'000'000;
constexpr uint64_t kSecond = 1'000'000'000;  // the fixture's time units are nanoseconds

FixtureProcess process(std::string name, std::string path, int32_t parent, uint64_t footprint) {
  FixtureProcess p;
  p.name = std::move(name);
  p.path = std::move(path);
  p.parent = parent;
  p.footprint = footprint;
  return p;
}

// A Mac with two cores, three regular apps (one of them without a name or bundle), an accessory app,
// one that has quit, and the agent itself; its processes cover every way of charging one.
class ActivityTest : public ::testing::Test {
 protected:
  ManualClock clock;
  Journal journal{clock};
  StandInMac mac = StandInMac::fromDescription(journal, {
      {"counters", {{"cores", 2}}},
      {"workspace", {{"running", {
          {{"pid", 100}, {"name", "Safari"}, {"bundle", "com.apple.Safari"}},
          {{"pid", 200}, {"name", "Finder"}, {"bundle", "com.apple.finder"}, {"policy", "regular"}},
          {{"pid", 300}},
          {{"pid", 400}, {"name", "Menu Thing"}, {"policy", "accessory"}},
          {{"pid", 500}, {"name", "Gone"}, {"terminated", true}},
          {{"pid", 4242}, {"name", "Vantrel Zidaz"}},
      }}}},
  });
  StandInWorkspace workspace{mac, journal};
  StandInSystemCounters counters{mac, nullptr};
  testing::FixtureProcessTable table;
  Activity activity{table, workspace, counters, clock};

  void SetUp() override {
    auto& p = table.processes;
    p[100] = process("Safari", "/Applications/Safari.app/Contents/MacOS/Safari", 1, 200 * MB);
    // Charged to Safari by the responsibility lookup, then by the parent walk.
    p[101] = process("com.apple.WebKit.WebContent", "/System/Library/Frameworks/WebKit.framework/WebContent", 1, 300 * MB);
    p[101].responsible = 100;
    p[102] = process("helper", "/Applications/Safari.app/Contents/MacOS/helper", 100, 50 * MB);
    p[103] = process("helper", "/Applications/Safari.app/Contents/MacOS/helper", 102, 50 * MB);
    // A chain below Safari: six parents are looked at, so 115 is Safari's and 116 is not.
    for (int32_t pid = 110; pid <= 116; ++pid) p[pid] = process("deep", "/opt/deep", pid == 110 ? 100 : pid - 1, 0);
    p[116].footprint = 320 * MB;
    p[200] = process("Finder", "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder", 1, 100 * MB);
    p[400] = process("Menu Thing", "/Applications/Menu Thing.app/Contents/MacOS/Menu Thing", 1, 410 * MB);
    p[600] = process("launchd_sim", "/Library/Developer/CoreSimulator/Volumes/iOS_21E213/sbin/launchd_sim", 1, 100 * MB);
    p[601] = process("SpringBoard", "/Library/Developer/CoreSimulator/Profiles/Runtimes/iOS 17.4.simruntime/Contents/SpringBoard", 600, 150 * MB);
    p[602] = process("SimMetalHost", "/Library/Developer/PrivateFrameworks/CoreSimulator.framework/SimMetalHost", 1, 100 * MB);
    p[700] = process("node", "/opt/homebrew/bin/node", 1, 200 * MB);
    p[701] = process("node", "/opt/homebrew/bin/node", 700, 200 * MB);
    // One process of the group under a system folder makes the whole group the system's.
    p[710] = process("mds", "/System/Library/Frameworks/CoreServices.framework/mds", 1, 190 * MB);
    p[711] = process("mds", "/opt/mds", 1, 200 * MB);
    p[740] = process("YornZidaz", "/Applications/Vantrel Zidaz.app/Contents/MacOS/YornZidaz", 1, 340 * MB);
    p[750] = process("kworker", "", 2, 0);
    p[760] = process("small", "/opt/small", 1, 299'999'999);
    p[761] = process("edge", "/opt/edge", 1, 300'000'000);
    p[770] = process("", "", 1, 900 * MB);  // no name: left out
    p[771] = process("locked", "/opt/locked", 1, 900 * MB);
    p[771].usageReadable = false;          // usage refused: left out
    p[4242] = process("yornzidaz", "/home/me/yornzidaz", 1, 900 * MB);  // the agent: never listed
  }

  JSON background(const JSON& snapshot, const std::string& name) {
    for (const auto& entry : snapshot["background"])
      if (entry["name"] == name) return entry;
    return JSON();
  }
};

TEST_F(ActivityTest, ChargesEachProcessToItsAppItsSimulatorGroupOrItsName) {
  JSON snapshot = activity.activitySnapshot();
  EXPECT_EQ(snapshot["measured"], false);
  EXPECT_EQ(snapshot["processes"], table.processes.size());
  EXPECT_EQ(snapshot["apps"], JSON::parse(R"([
      {"pid": 100, "name": "Safari", "bundle": "com.apple.Safari", "cpu": 0, "memory": 600000000, "processes": 10, "closable": true},
      {"pid": 200, "name": "Finder", "bundle": "com.apple.finder", "cpu": 0, "memory": 100000000, "processes": 1, "closable": false},
      {"pid": 300, "name": "App", "cpu": 0, "memory": 0, "processes": 1, "closable": true}])"));
  EXPECT_EQ(snapshot["background"], JSON::parse(R"([
      {"name": "Menu Thing", "cpu": 0, "memory": 410000000, "processes": 1, "stoppable": true},
      {"name": "node", "cpu": 0, "memory": 400000000, "processes": 2, "stoppable": true},
      {"name": "mds", "cpu": 0, "memory": 390000000, "processes": 2},
      {"name": "iPhone and iPad simulators", "cpu": 0, "memory": 350000000, "processes": 3, "simulators": true},
      {"name": "YornZidaz", "cpu": 0, "memory": 340000000, "processes": 1},
      {"name": "deep", "cpu": 0, "memory": 320000000, "processes": 1, "stoppable": true},
      {"name": "edge", "cpu": 0, "memory": 300000000, "processes": 1, "stoppable": true}])"));
}

TEST_F(ActivityTest, MeasuresSharesBetween1point8And30Seconds) {
  table.processes[200].userTime = 5 * kSecond;
  JSON first = activity.activitySnapshot();
  table.work(100, kSecond / 2);
  table.work(101, 0, kSecond / 2);
  clock.set(clock.now() + 1);
  EXPECT_EQ(activity.activitySnapshot(), first);  // within 1.8 s: the same object

  clock.set(clock.now() + 1);
  JSON second = activity.activitySnapshot();
  EXPECT_EQ(second["measured"], true);
  EXPECT_EQ(second["apps"][0]["name"], "Safari");
  EXPECT_EQ(second["apps"][0]["cpu"], 25);  // 1 s of processor time in 2 s on two cores

  table.work(700, kSecond / 2);       // 12.5 % rounds away from zero
  table.work(116, 20 * kSecond);      // more than the whole Mac: 100 %
  table.processes[200].userTime = 0;  // a time that went down counts as none
  clock.set(clock.now() + 2);
  JSON third = activity.activitySnapshot();
  EXPECT_EQ(third["apps"][1]["name"], "Finder");
  EXPECT_EQ(third["apps"][1]["cpu"], 0);
  EXPECT_EQ(third["background"][0]["name"], "deep");
  EXPECT_EQ(third["background"][0]["cpu"], 100);
  EXPECT_EQ(third["background"][1]["name"], "node");
  EXPECT_EQ(third["background"][1]["cpu"], 13);

  // A gap of 30 s or more is not measured; the next one is again.
  table.work(700, kSecond);
  clock.set(clock.now() + 30);
  JSON late = activity.activitySnapshot();
  EXPECT_EQ(late["measured"], false);
  EXPECT_EQ(background(late, "node")["cpu"], 0);
  table.work(700, kSecond);
  clock.set(clock.now() + 2);
  EXPECT_EQ(background(activity.activitySnapshot(), "node")["cpu"], 25);
}

TEST_F(ActivityTest, StopsOnlyStoppableGroupsWhoseProcessesStillBearTheName) {
  EXPECT_EQ(activity.stopBackground("node"), "node is not something Vantrel can stop, or it has already gone.");
  activity.activitySnapshot();
  for (const char* name : {"mds", "YornZidaz", "kworker", "iPhone and iPad simulators", "Safari", "helper", "yornzidaz"})
    EXPECT_EQ(activity.stopBackground(name),
              std::string(name) + " is not something Vantrel can stop, or it has already gone.");
  EXPECT_TRUE(table.signals.empty());

  // "small" is not shown, but can still be stopped by name.
  EXPECT_EQ(activity.stopBackground("small"), std::nullopt);
  EXPECT_EQ(table.signals, (std::vector<std::pair<int32_t, int>>{{760, SIGTERM}}));
  EXPECT_EQ(activity.stopBackground("small"), "small is not something Vantrel can stop, or it has already gone.");

  // 701 ended and its id went to another program: only 700 is signalled.
  activity.activitySnapshot();
  table.processes[701].name = "bash";
  table.signals.clear();
  EXPECT_EQ(activity.stopBackground("node"), std::nullopt);
  EXPECT_EQ(table.signals, (std::vector<std::pair<int32_t, int>>{{700, SIGTERM}}));

  // The stop forgets the last snapshot: the next one, taken at once, is built afresh and unmeasured.
  table.processes.erase(700);
  JSON fresh = activity.activitySnapshot();
  EXPECT_EQ(fresh["measured"], false);
  EXPECT_TRUE(background(fresh, "node").is_null());
}

TEST_F(ActivityTest, TellsAGroupThatHasGoneFromOneThatMayNotBeStopped) {
  table.processes[780] = process("daemon", "/opt/daemon", 1, 0);
  table.processes[780].refusesSignals = true;  // another user's process
  activity.activitySnapshot();
  table.processes.erase(761);
  EXPECT_EQ(activity.stopBackground("edge"), "edge had already gone.");
  EXPECT_EQ(activity.stopBackground("daemon"), "daemon cannot be stopped. The Mac does not allow Vantrel to stop it.");
  EXPECT_TRUE(table.signals.empty());
}

TEST_F(ActivityTest, TheAgentsOwnProcessIsNeverStopped) {
  // A second program of the agent's name is a process like any other; the agent's own is left out.
  table.processes[780] = process("yornzidaz", "/tmp/yornzidaz", 1, 0);
  JSON snapshot = activity.activitySnapshot();
  EXPECT_EQ(snapshot["processes"], table.processes.size());
  EXPECT_EQ(activity.stopBackground("yornzidaz"), std::nullopt);
  EXPECT_EQ(table.signals, (std::vector<std::pair<int32_t, int>>{{780, SIGTERM}}));
}

TEST_F(ActivityTest, ListsTheTenBusiestGroupsAndStopsAnyOfThem) {
  table.processes.clear();
  for (int32_t i = 0; i < 12; ++i) table.processes[1000 + i] = process("busy" + std::to_string(i), "/opt/busy", 1, 0);
  activity.activitySnapshot();
  for (int32_t i = 0; i < 12; ++i) table.work(1000 + i, static_cast<uint64_t>(i + 1) * kSecond / 10);
  clock.set(clock.now() + 2);
  JSON snapshot = activity.activitySnapshot();
  ASSERT_EQ(snapshot["background"].size(), 10u);
  EXPECT_EQ(snapshot["background"][0]["name"], "busy11");
  EXPECT_EQ(snapshot["background"][9]["name"], "busy2");
  EXPECT_EQ(activity.stopBackground("busy0"), std::nullopt);
  EXPECT_EQ(activity.stopBackground("busy1"), std::nullopt);
  EXPECT_EQ(table.signals.size(), 2u);
}

TEST_F(ActivityTest, LooksEachProcessUpOnceUntilTheCachesHoldMoreThan6000) {
  table.processes[700].footprint = table.processes[701].footprint = 400 * MB;  // shown alone, too
  activity.activitySnapshot();
  const int paths = table.pathReads;
  table.processes[700].name = "renamed";
  clock.set(clock.now() + 2);
  JSON again = activity.activitySnapshot();
  EXPECT_EQ(table.pathReads, paths);
  EXPECT_EQ(background(again, "node")["processes"], 2);  // the name is the one read first

  // More processes than the caches keep, and more than a Mac's 4,096-id list would have held.
  for (int32_t pid = 10'000; pid < 16'001; ++pid) table.processes[pid] = process("many", "/opt/many", 1, 0);
  clock.set(clock.now() + 2);
  JSON many = activity.activitySnapshot();
  EXPECT_EQ(many["processes"], table.processes.size());
  EXPECT_EQ(background(many, "node")["processes"], 2);
  clock.set(clock.now() + 2);
  JSON purged = activity.activitySnapshot();  // the caches were emptied after the last one
  EXPECT_EQ(background(purged, "node")["processes"], 1);
  EXPECT_EQ(background(purged, "renamed")["processes"], 1);
}

TEST_F(ActivityTest, AnAppThatQuitLeavesItsHelpersUnderTheirOwnNames) {
  activity.activitySnapshot();
  mac.change([](JSON& model) { model["workspace"]["running"][0]["terminated"] = true; });
  table.processes.erase(100);
  clock.set(clock.now() + 2);
  JSON snapshot = activity.activitySnapshot();
  EXPECT_EQ(snapshot["apps"].size(), 2u);
  EXPECT_EQ(background(snapshot, "com.apple.WebKit.WebContent")["memory"], 300 * MB);
}

}  // namespace
}  // namespace zidaz
