#include "health/health_history.h"

#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "health/mac_stats.h"
#include "platform/standin/standin_counters.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

constexpr double kStart = 1'700'000'000.25;
constexpr double k2001 = HealthHistory::kReferenceDate;

class HealthHistoryTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  Journal journal{dispatcher.clock()};
  StandInMac mac = StandInMac::fromDescription(
      journal, {{"counters",
                 {{"cpuTicks", {{"user", 0}, {"idle", 0}}},
                  {"vm", {{"internal", 3}, {"pageSize", 1000}}},
                  {"physicalMemory", 8000},  // 37.5 % in use
                  {"pressure", 2},
                  {"volume", {{"total", 1000}, {"availableForImportantUsage", 640}}}}}});
  StandInSystemCounters counters{mac, nullptr};
  StandInPowerSources power{mac, nullptr};
  CheckUp checkUp{counters, dispatcher.clock()};
  MacStats stats{counters, power, checkUp, "/Users/anna"};
  TemporaryFolder support;
  std::unique_ptr<HealthHistory> history = std::make_unique<HealthHistory>(dispatcher, stats, power, support.path());

  void SetUp() override { dispatcher.manualClock().set(kStart); }

  // A sample object as history.json holds it, taken `age` seconds before the start.
  static JSON stored(double age, int64_t cpu = 5) {
    return {{"at", kStart - age - k2001}, {"cpu", cpu}, {"memory", 40}, {"pressure", 1}, {"free", 123}};
  }
  static JSON with(JSON sample, const JSON& changes) {
    sample.update(changes);
    return sample;
  }
  void storeFile(const std::string& text) { ASSERT_TRUE(writeFileAtomically(history->file(), text)); }
  JSON file() const { return parseJSON(readFile(history->file()).value_or("")).value_or(JSON()); }
  JSON samples() const { return history->report()["samples"]; }
};

TEST_F(HealthHistoryTest, LoadKeepsWhatIsYoungerThanADay) {
  EXPECT_EQ(history->file(), support.path() / "history.json");
  storeFile(JSON::array({stored(30 * 3600, 1), stored(2 * 3600, 2), stored(-3600, 3), stored(86'400, 4)}).dump());
  history->start();
  // 30 hours and exactly a day are too old; a sample dated in the future stays.
  JSON loaded = samples();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0], JSON::parse(R"({"at": 1699992800, "cpu": 2, "memory": 40, "pressure": 1, "free": 123})"));
  EXPECT_EQ(loaded[1]["cpu"], 3);
  EXPECT_EQ(loaded[1]["at"], 1'700'003'600);
}

TEST_F(HealthHistoryTest, OneBadElementLoadsNothingAndTheNextSampleReplacesTheFile) {
  JSON broken = stored(60);
  broken.erase("free");
  for (const std::string& text : {JSON::array({stored(120), broken}).dump(), std::string("{\"at\": 1}"),
                                  std::string("not json"),
                                  JSON::array({with(stored(60), {{"cpu", "high"}})}).dump(),
                                  JSON::array({with(stored(60), {{"cpu", 1.5}})}).dump()}) {
    storeFile(text);
    auto fresh = std::make_unique<HealthHistory>(dispatcher, stats, power, support.path());
    fresh->start();
    EXPECT_EQ(fresh->report()["samples"], JSON::array()) << text;
  }
  storeFile(JSON::array({stored(120), broken}).dump());
  history->start();
  dispatcher.advance(20);
  EXPECT_EQ(file().size(), 1u);
  // An unknown key is ignored.
  storeFile(JSON::array({with(stored(60), {{"extra", true}})}).dump());
  auto tolerant = std::make_unique<HealthHistory>(dispatcher, stats, power, support.path());
  tolerant->start();
  EXPECT_EQ(tolerant->report()["samples"].size(), 1u);
}

TEST_F(HealthHistoryTest, SamplesTwentySecondsAfterStartThenEveryFiveMinutes) {
  EXPECT_EQ(history->report(), (JSON{{"samples", JSON::array()}}));  // before the first sample, without a battery
  history->start();
  dispatcher.advance(19.9);
  EXPECT_EQ(samples().size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(history->file()));
  dispatcher.advance(0.1);
  ASSERT_EQ(samples().size(), 1u);
  // No processor figure yet (cpu 0), 3 of 8 pages in use, the pressure level, the free bytes.
  EXPECT_EQ(samples()[0], JSON::parse(R"({"at": 1700000020, "cpu": 0, "memory": 38, "pressure": 2, "free": 640})"));
  // The file keeps seconds since 2001 with their fraction; the report has whole seconds since 1970.
  JSON stored = file();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_DOUBLE_EQ(stored[0]["at"].get<double>(), kStart + 20 - k2001);
  EXPECT_EQ(stored[0]["memory"], 38);

  mac.change([](JSON& model) { model["counters"]["cpuTicks"] = {{"user", 150}, {"idle", 450}}; });
  dispatcher.advance(279.9);  // 299.9 s after the start
  EXPECT_EQ(samples().size(), 1u);
  dispatcher.advance(0.1);
  ASSERT_EQ(samples().size(), 2u);
  EXPECT_EQ(samples()[1]["at"], 1'700'000'300);
  EXPECT_EQ(samples()[1]["cpu"], 25);
  dispatcher.advance(600);
  EXPECT_EQ(samples().size(), 4u);
  EXPECT_EQ(samples()[3]["at"], 1'700'000'900);
  EXPECT_EQ(file().size(), 4u);

  // Readings that fail take their defaults; a sample is always taken.
  mac.change([](JSON& model) { model = JSON::object(); });
  dispatcher.advance(300);
  EXPECT_EQ(samples()[4], JSON::parse(R"({"at": 1700001200, "cpu": 25, "memory": 0, "pressure": 1, "free": 0})"));
}

TEST_F(HealthHistoryTest, EachSampleDropsWhatIsOlderThanADay) {
  storeFile(JSON::array({stored(86'000, 1), stored(86'350, 2), stored(10, 3)}).dump());
  history->start();
  ASSERT_EQ(samples().size(), 3u);
  dispatcher.advance(20);  // ages 86,020 and 86,370: both kept
  EXPECT_EQ(samples().size(), 4u);
  dispatcher.advance(280);  // ages 86,300 and 86,650
  JSON kept = samples();
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0]["cpu"], 1);
  EXPECT_EQ(kept[1]["cpu"], 3);
  dispatcher.advance(300);  // 86,600: the last of the old samples goes
  EXPECT_EQ(samples()[0]["cpu"], 3);
  EXPECT_EQ(file().size(), 4u);
  for (const auto& sample : file()) EXPECT_LE(kStart + 600 - (sample["at"].get<double>() + k2001), 86'400);
}

TEST_F(HealthHistoryTest, AFailedWriteIsTriedAgainWithTheWholeList) {
  TemporaryFolder home;
  const auto folder = home.path() / "Library/Application Support/YornZidaz";
  auto unsaved = std::make_unique<HealthHistory>(dispatcher, stats, power, folder);
  unsaved->start();
  dispatcher.advance(20);
  EXPECT_EQ(unsaved->report()["samples"].size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder));
  std::filesystem::create_directories(folder);
  dispatcher.advance(280);
  EXPECT_EQ(parseJSON(readFile(folder / "history.json").value_or("")).value_or(JSON()).size(), 2u);
}

TEST_F(HealthHistoryTest, DestroyingTheHistoryStopsItsSampling) {
  history->start();
  EXPECT_EQ(dispatcher.pendingTimers(), 1u);
  history.reset();
  EXPECT_EQ(dispatcher.pendingTimers(), 0u);
  dispatcher.advance(900);
  EXPECT_FALSE(std::filesystem::exists(support.path() / "history.json"));
}

// The schedule runs on the monotonic clock; each sample keeps the wall time it was taken at.
TEST_F(HealthHistoryTest, AWallClockJumpLeavesTheScheduleAndDatesTheSamples) {
  history->start();
  dispatcher.manualClock().jumpWall(-3600);  // the clock is set an hour back
  dispatcher.advance(20);
  ASSERT_EQ(samples().size(), 1u);
  EXPECT_EQ(samples()[0]["at"], 1'700'000'020 - 3600);
  dispatcher.manualClock().jumpWall(7200);  // and then an hour on
  dispatcher.advance(279.9);
  EXPECT_EQ(samples().size(), 1u);
  dispatcher.advance(0.1);
  ASSERT_EQ(samples().size(), 2u);
  EXPECT_EQ(samples()[1]["at"], 1'700'000'300 + 3600);
}

TEST_F(HealthHistoryTest, BatteryWear) {
  struct Case {
    JSON entry;  // null: no smart battery
    JSON report;  // null: no "battery"
  };
  const Case cases[] = {
      {JSON(), JSON()},
      {JSON::object(), JSON()},
      {{{"CycleCount", 412}, {"DesignCapacity", 8}, {"AppleRawMaxCapacity", 7}},
       {{"cycles", 412}, {"health", 88}}},  // 87.5 % rounds up
      {{{"DesignCapacity", 6000}, {"AppleRawMaxCapacity", 6300}}, {{"health", 100}}},
      {{{"DesignCapacity", 6000}, {"NominalChargeCapacity", 4500}, {"MaxCapacity", 100}}, {{"health", 75}}},
      {{{"DesignCapacity", 6000}, {"AppleRawMaxCapacity", "5000"}, {"MaxCapacity", 3000}}, {{"health", 50}}},
      {{{"DesignCapacity", 0}, {"AppleRawMaxCapacity", 5000}, {"CycleCount", 3.9}}, {{"cycles", 3}}},
      {{{"AppleRawMaxCapacity", 5000}, {"CycleCount", true}}, JSON()},
  };
  for (const auto& c : cases) {
    mac.change([&](JSON& model) { model["power"] = {{"smartBattery", c.entry}}; });
    EXPECT_EQ(HealthHistory::batteryReport(power).value_or(JSON()), c.report) << c.entry;
    JSON report = history->report();
    EXPECT_EQ(report.contains("battery"), !c.report.is_null()) << c.entry;
  }
}

}  // namespace
}  // namespace zidaz
