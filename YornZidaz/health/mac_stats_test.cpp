#include "health/mac_stats.h"

#include "platform/standin/standin_counters.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

// A stand-in Mac whose counters and power sources are only what the test describes.
class MacStatsTest : public ::testing::Test {
 protected:
  ManualClock clock;
  Journal journal{clock};
  StandInMac mac = StandInMac::fromDescription(journal, JSON::object());
  StandInSystemCounters counters{mac, nullptr};
  StandInPowerSources power{mac, nullptr};
  CheckUp checkUp{counters, clock};
  MacStats stats{counters, power, checkUp, "/Users/anna"};

  void set(const char* section, const char* key, JSON value) {
    mac.change([&](JSON& model) { model[section][key] = std::move(value); });
  }
  void ticks(uint64_t busy, uint64_t idle) {
    set("counters", "cpuTicks", {{"user", busy / 2}, {"system", busy - busy / 2 - busy / 4}, {"nice", busy / 4},
                                 {"idle", idle}});
  }
};

TEST_F(MacStatsTest, CPUPercentNeedsTwoHundredTicksAndRebasesAfterAWrap) {
  EXPECT_FALSE(stats.cpuPercent());  // no counters at all
  ticks(1000, 9000);
  EXPECT_FALSE(stats.cpuPercent());  // the first reading only sets the base
  EXPECT_FALSE(stats.cpuPercent());  // nothing has passed
  ticks(1050, 9149);                 // 199 ticks: too short, the base stays
  EXPECT_FALSE(stats.cpuPercent());
  ticks(1100, 9300);                 // 400 ticks since the base, 100 of them busy
  EXPECT_EQ(stats.cpuPercent(), 25);
  ticks(1150, 9300);                 // too short again: the last figure stays
  EXPECT_EQ(stats.cpuPercent(), 25);
  ticks(1401, 9399);                 // 400 ticks since 1100/9300, 301 busy: 75.25 %
  EXPECT_EQ(stats.cpuPercent(), 75);

  // The counters wrapped: the figure stays once and the new reading is the base ...
  ticks(10, 100);
  EXPECT_EQ(stats.cpuPercent(), 75);
  // ... so the next span is measured at once instead of waiting for the old count.
  ticks(210, 300);
  EXPECT_EQ(stats.cpuPercent(), 50);
  ticks(210, 500);  // busy stays while idle runs on: 0 %
  EXPECT_EQ(stats.cpuPercent(), 0);

  set("counters", "cpuTicks", nullptr);  // a failed reading keeps the last figure
  EXPECT_EQ(stats.cpuPercent(), 0);
}

TEST_F(MacStatsTest, BatteryRules) {
  struct Case {
    const char* name;
    JSON sources;
    JSON battery;  // null: no "battery"
  };
  auto source = [](JSON fields) {
    JSON base = {{"Type", "InternalBattery"}, {"Current Capacity", 50}, {"Max Capacity", 100}};
    base.update(fields);
    return base;
  };
  const Case cases[] = {
      {"no information", nullptr, JSON()},
      {"not a list", {{"Type", "InternalBattery"}}, JSON()},
      {"a desktop", JSON::array(), JSON()},
      {"a UPS only", JSON::array({{{"Type", "UPS"}, {"Current Capacity", 90}, {"Max Capacity", 100}}}), JSON()},
      {"on battery, still estimating",
       JSON::array({source({{"Power Source State", "Battery Power"}, {"Time to Empty", -1}})}),
       {{"percent", 50}, {"plugged", false}, {"charging", false}}},
      {"on battery",
       JSON::array({source({{"Power Source State", "Battery Power"}, {"Time to Empty", 95}, {"Time to Full Charge", 30}})}),
       {{"percent", 50}, {"plugged", false}, {"charging", false}, {"minutes", 95}}},
      {"plugged and full",
       JSON::array({source({{"Current Capacity", 100}, {"Power Source State", "AC Power"}, {"Is Charging", false},
                {"Time to Full Charge", 12}})}),
       {{"percent", 100}, {"plugged", true}, {"charging", false}}},
      {"charging",
       JSON::array({source({{"Power Source State", "AC Power"}, {"Is Charging", true}, {"Time to Full Charge", 42},
                {"Time to Empty", 300}})}),
       {{"percent", 50}, {"plugged", true}, {"charging", true}, {"minutes", 42}}},
      {"above its maximum", JSON::array({source({{"Current Capacity", 120}})}), {{"percent", 100}, {"plugged", false}, {"charging", false}}},
      {"rounded half away from zero", JSON::array({source({{"Current Capacity", 1}, {"Max Capacity", 8}})}),
       {{"percent", 13}, {"plugged", false}, {"charging", false}}},
      {"charging flag of another type", JSON::array({source({{"Is Charging", "yes"}, {"Power Source State", "AC Power"}})}),
       {{"percent", 50}, {"plugged", true}, {"charging", false}}},
      {"unusable entries are skipped",
       {"not a dictionary", source({{"Max Capacity", 0}, {"Current Capacity", 0}}), source({{"Current Capacity", "full"}}),
        source({{"Current Capacity", 80}})},
       {{"percent", 80}, {"plugged", false}, {"charging", false}}},
  };
  for (const auto& c : cases) {
    set("power", "sources", c.sources);
    auto battery = stats.battery();
    EXPECT_EQ(battery.value_or(JSON()), c.battery) << c.name;
  }
}

TEST_F(MacStatsTest, MemoryAndStorage) {
  EXPECT_FALSE(stats.memory());
  set("counters", "vm", {{"internal", 1000}, {"purgeable", 200}, {"wired", 300}, {"compressor", 100}, {"pageSize", 4096}});
  EXPECT_FALSE(stats.memory());  // no physical memory size
  set("counters", "physicalMemory", 16'000'000);
  EXPECT_EQ(stats.memory(), (JSON{{"used", (800 + 300 + 100) * 4096}, {"total", 16'000'000}}));
  set("counters", "vm", {{"internal", 100}, {"purgeable", 200}, {"wired", 10}, {"pageSize", 4096}});
  EXPECT_EQ(stats.memory(), (JSON{{"used", 10 * 4096}, {"total", 16'000'000}}));  // more purgeable than internal
  set("counters", "physicalMemory", 4096);
  EXPECT_EQ(stats.memory(), (JSON{{"used", 4096}, {"total", 4096}}));  // never above the total
  set("counters", "physicalMemory", 0);
  EXPECT_FALSE(stats.memory());

  EXPECT_FALSE(stats.storage());
  set("counters", "volume", {{"total", 500'000'000'000}, {"availableForImportantUsage", 20'000'000'000}});
  EXPECT_EQ(stats.storage(), (JSON{{"total", 500'000'000'000}, {"free", 20'000'000'000}}));
  set("counters", "volume", {{"total", 500'000'000'000}});
  EXPECT_FALSE(stats.storage());
  set("counters", "volume", {{"total", 0}, {"availableForImportantUsage", 0}});
  EXPECT_FALSE(stats.storage());
}

TEST_F(MacStatsTest, SnapshotGathersTheReadingsAndGrades) {
  clock.set(1'700'000'000);
  mac.change([](JSON& model) {
    model["counters"] = {{"cpuTicks", {{"user", 100}, {"idle", 900}}},
                         {"vm", {{"internal", 2}, {"pageSize", 1000}}},
                         {"physicalMemory", 10'000},
                         {"cores", 8},
                         {"load", {2.04, 1, 1}},
                         {"swap", {{"total", 0}, {"used", 0}}},
                         {"pressure", 1},
                         {"bootTime", {{"seconds", 1'699'999'000}}},
                         {"volume", {{"total", 1000}, {"availableForImportantUsage", 70}}}};
    model["power"] = {{"sources", JSON::array()}};
  });
  EXPECT_EQ(stats.snapshot(), JSON::parse(R"({"storage": {"total": 1000, "free": 70}, "memory": {"used": 2000,
      "total": 10000}, "cores": 8, "load": 2.0, "swapUsed": 0, "swapTotal": 0, "pressure": 1, "uptime": 1000,
      "strain": "strained", "strainNote": "Disk nearly full"})"));

  set("counters", "cpuTicks", {{"user", 200}, {"idle", 1000}});
  set("counters", "volume", nullptr);  // without storage the disk rule is left out
  JSON snapshot = stats.snapshot();
  EXPECT_EQ(snapshot["cpu"], 50);
  EXPECT_FALSE(snapshot.contains("storage"));
  EXPECT_EQ(snapshot["strain"], "fine");
  EXPECT_FALSE(snapshot.contains("strainNote"));

  // Every reading failing still gives a snapshot.
  mac.change([](JSON& model) { model = JSON::object(); });
  snapshot = stats.snapshot();
  EXPECT_EQ(snapshot, JSON::parse(R"({"cores": 1, "cpu": 50, "strain": "fine"})"));
}

}  // namespace
}  // namespace zidaz
