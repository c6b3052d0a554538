#include "platform/posix/sysfs_power_sources.h"

#include "base/temporary_folder.h"
#include "platform/testing/write_text.h"

#include <gtest/gtest.h>

#include <map>

namespace zidaz {
namespace {

using test_support::writeText;

class SysfsPowerSourcesTest : public ::testing::Test {
 protected:
  TemporaryFolder folder;
  SysfsPowerSources sources{folder.path()};

  void supply(const std::string& name, const std::map<std::string, std::string>& attributes) {
    std::filesystem::create_directories(folder.path() / name);
    for (const auto& [attribute, value] : attributes) writeText(folder.path() / name / attribute, value + "\n");
  }
};

TEST_F(SysfsPowerSourcesTest, ALaptopBatteryInTheMacsTerms) {
  supply("BAT0", {{"type", "Battery"}, {"capacity", "80"}, {"status", "Discharging"},
                  {"energy_now", "40000000"}, {"energy_full", "50000000"}, {"energy_full_design", "60000000"},
                  {"power_now", "10000000"}, {"cycle_count", "123"}});
  supply("AC", {{"type", "Mains"}, {"online", "0"}});
  supply("hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "10"}});  // a mouse

  auto list = sources.powerSourceList();
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, JSON::parse(R"([{"Name": "BAT0", "Type": "InternalBattery", "Is Present": true,
      "Current Capacity": 80, "Max Capacity": 100, "Is Charging": false, "Power Source State": "Battery Power",
      "Time to Empty": 240, "Time to Full Charge": -1}])"));
  EXPECT_EQ(sources.smartBattery(),
            JSON::parse(R"({"CycleCount": 123, "DesignCapacity": 60000, "AppleRawMaxCapacity": 50000})"));

  supply("AC", {{"online", "1"}});
  supply("BAT0", {{"status", "Charging"}});
  JSON charging = sources.powerSourceList()->at(0);
  EXPECT_EQ(charging["Power Source State"], "AC Power");
  EXPECT_EQ(charging["Is Charging"], true);
  EXPECT_EQ(charging["Time to Full Charge"], 60);
  EXPECT_EQ(charging["Time to Empty"], -1);

  supply("BAT0", {{"status", "Full"}});
  EXPECT_EQ(sources.powerSourceList()->at(0)["Time to Full Charge"], 0);
}

TEST_F(SysfsPowerSourcesTest, ChargeCountersAndNoAdapterEntry) {
  // Without an adapter entry, only a discharging battery means the Mac runs on it.
  supply("BAT1", {{"type", "Battery"}, {"capacity", "55"}, {"status", "Not charging"}, {"charge_now", "2000000"},
                  {"charge_full", "4000000"}, {"charge_full_design", "5000000"}, {"current_now", "1000000"}});
  JSON source = sources.powerSourceList()->at(0);
  EXPECT_EQ(source["Power Source State"], "AC Power");
  EXPECT_EQ(source["Time to Full Charge"], -1);
  EXPECT_EQ(sources.smartBattery(), JSON::parse(R"({"DesignCapacity": 5000, "AppleRawMaxCapacity": 4000})"));

  supply("BAT1", {{"status", "Discharging"}});
  source = sources.powerSourceList()->at(0);
  EXPECT_EQ(source["Power Source State"], "Battery Power");
  EXPECT_EQ(source["Time to Empty"], 120);
  supply("BAT1", {{"current_now", "0"}});  // no estimate yet
  EXPECT_EQ(sources.powerSourceList()->at(0)["Time to Empty"], -1);
}

TEST_F(SysfsPowerSourcesTest, NoSuppliesAndUPS) {
  EXPECT_EQ(sources.powerSourceList(), JSON::array());
  EXPECT_FALSE(sources.smartBattery());
  EXPECT_EQ(SysfsPowerSources(folder.path() / "missing").powerSourceList(), JSON::array());

  supply("ups", {{"type", "UPS"}, {"capacity", "100"}, {"status", "Full"}});
  JSON list = *sources.powerSourceList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["Type"], "UPS");
  EXPECT_FALSE(sources.smartBattery());  // a UPS is no smart battery
}

}  // namespace
}  // namespace zidaz
