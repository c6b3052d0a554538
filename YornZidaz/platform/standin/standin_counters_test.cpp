#include "platform/standin/standin_counters.h"

#include "base/dispatch.h"
#include "platform/standin/journal.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

// The machine behind the stand-in, with figures a test can tell apart from described ones.
class ThisMachine final : public SystemCounters, public PowerSources {
 public:
  std::optional<CPUTicks> cpuTicks() const override { return CPUTicks{1, 2, 3, 4}; }
  std::optional<VMStatistics> vmStatistics() const override { return VMStatistics{1, 0, 0, 0, 4096}; }
  std::optional<uint64_t> physicalMemory() const override { return 777; }
  int activeProcessorCount() const override { return 3; }
  std::optional<LoadAverages> loadAverages() const override { return LoadAverages{0.5, 0.5, 0.5}; }
  std::optional<SwapUsage> swapUsage() const override { return SwapUsage{9, 9, 0}; }
  std::optional<int> memoryPressureLevel() const override { return 1; }
  std::optional<BootTime> bootTime() const override { return BootTime{100, 0}; }
  std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path&) const override {
    return VolumeCapacity{5, 5};
  }
  std::optional<JSON> powerSourceList() const override { return JSON::array(); }
  std::optional<JSON> smartBattery() const override { return JSON{{"CycleCount", 1}}; }
};

class StandInCountersTest : public ::testing::Test {
 protected:
  ManualClock clock;
  Journal journal{clock, {.keepEntries = true}};
  ThisMachine real;
};

TEST_F(StandInCountersTest, DescribedMissingOrBroken) {
  StandInMac mac = StandInMac::fromDescription(
      journal, {{"counters",
                 {{"cpuTicks", {{"user", 10}, {"idle", 90}}},
                  {"cores", 10},
                  {"load", {16.04, 8, 4}},
                  {"pressure", nullptr},
                  {"swap", "lots"},
                  {"volume", {{"total", 500}}}}}});
  StandInSystemCounters counters(mac, &real);

  auto ticks = counters.cpuTicks();  // a missing field counts 0
  ASSERT_TRUE(ticks);
  EXPECT_EQ(ticks->user, 10u);
  EXPECT_EQ(ticks->system, 0u);
  EXPECT_EQ(ticks->idle, 90u);
  EXPECT_EQ(counters.activeProcessorCount(), 10);
  EXPECT_DOUBLE_EQ(counters.loadAverages()->oneMinute, 16.04);
  EXPECT_FALSE(counters.memoryPressureLevel());  // null: the reading fails
  EXPECT_FALSE(counters.swapUsage());            // the wrong shape fails too
  auto volume = counters.volumeCapacity("/home");
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->total, 500);
  EXPECT_FALSE(volume->availableForImportantUsage);  // unknown, not 0

  // Left out: this machine answers.
  EXPECT_EQ(counters.physicalMemory(), 777u);
  EXPECT_EQ(counters.bootTime()->seconds, 100);

  // Without a machine behind it, what the description leaves out fails.
  StandInSystemCounters alone(mac, nullptr);
  EXPECT_FALSE(alone.physicalMemory());
  EXPECT_FALSE(alone.vmStatistics());
  mac.change([](JSON& model) { model["counters"].erase("cores"); });
  EXPECT_EQ(alone.activeProcessorCount(), 1);
  EXPECT_EQ(counters.activeProcessorCount(), 3);
}

TEST_F(StandInCountersTest, PowerSourcesAreHandedOverAsDescribed) {
  StandInMac mac = StandInMac::fromDescription(
      journal, {{"power", {{"sources", {{{"Type", "InternalBattery"}}, "not a dictionary"}}, {"smartBattery", nullptr}}}});
  StandInPowerSources power(mac, &real);
  EXPECT_EQ(power.powerSourceList(), JSON::parse(R"([{"Type": "InternalBattery"}, "not a dictionary"])"));
  EXPECT_FALSE(power.smartBattery());

  mac.change([](JSON& model) { model["power"] = {{"sources", nullptr}}; });
  EXPECT_FALSE(power.powerSourceList());
  EXPECT_EQ(power.smartBattery(), (JSON{{"CycleCount", 1}}));
  EXPECT_TRUE(journal.entries().empty());  // readings are no effects
}

}  // namespace
}  // namespace zidaz
