#include "platform/posix/proc_system_counters.h"

#include "base/temporary_folder.h"
#include "platform/testing/write_text.h"

#include <gtest/gtest.h>

#include <ctime>

namespace zidaz {
namespace {

using test_support::writeText;

class ProcSystemCountersTest : public ::testing::Test {
 protected:
  TemporaryFolder root;
  ProcSystemCounters counters{root.path()};

  void SetUp() override { std::filesystem::create_directories(root.path() / "proc/pressure"); }
  void write(const char* file, std::string_view text) { writeText(root.path() / "proc" / file, text); }
};

TEST_F(ProcSystemCountersTest, CPUTicksFoldLinuxStatesIntoTheMacFour) {
  EXPECT_FALSE(counters.cpuTicks());  // no /proc/stat

  // user nice system idle iowait irq softirq steal guest guest_nice
  write("stat", "cpu  100 5 50 1000 20 3 2 7 40 1\ncpu0 1 1 1 1 1 1 1 1 1 1\nbtime 1700000000\n");
  auto ticks = counters.cpuTicks();
  ASSERT_TRUE(ticks);
  EXPECT_EQ(ticks->user, 100u);  // guest time is already part of user
  EXPECT_EQ(ticks->nice, 5u);
  EXPECT_EQ(ticks->system, 50u + 3 + 2 + 7);
  EXPECT_EQ(ticks->idle, 1000u + 20);

  write("stat", "cpu  1 2 3 4\n");  // an old kernel's four fields
  ticks = counters.cpuTicks();
  ASSERT_TRUE(ticks);
  EXPECT_EQ(ticks->system, 3u);
  EXPECT_EQ(ticks->idle, 4u);

  for (const char* broken : {"cpu0 1 2 3 4\n", "cpu  1 2 3\n", "intr 5\n", ""}) {
    write("stat", broken);
    EXPECT_FALSE(counters.cpuTicks()) << broken;
  }
}

TEST_F(ProcSystemCountersTest, MemoryAndSwapFromMeminfo) {
  EXPECT_FALSE(counters.vmStatistics());
  EXPECT_FALSE(counters.swapUsage());

  // Multiples of 64 kB, so the figures divide into pages of any size this machine may use.
  write("meminfo",
        "MemTotal:       16777216 kB\n"
        "MemFree:         1048576 kB\n"
        "SwapTotal:       2097152 kB\n"
        "SwapFree:         524288 kB\n"
        "AnonPages:       4194304 kB\n"
        "Shmem:            131072 kB\n"
        "ShmemHugePages:  9999936 kB\n"
        "SUnreclaim:        65536 kB\n"
        "KernelStack:       16384 kB\n"
        "PageTables:        32768 kB\n"
        "Percpu:             8192 kB\n"
        "Zswap:             65536 kB\n");
  auto vm = counters.vmStatistics();
  ASSERT_TRUE(vm);
  ASSERT_GT(vm->pageSize, 0u);
  EXPECT_EQ(vm->internalPages * vm->pageSize, (4194304ull + 131072) * 1024);  // ShmemHugePages is not Shmem
  EXPECT_EQ(vm->purgeablePages, 0u);
  EXPECT_EQ(vm->wiredPages * vm->pageSize, (65536ull + 16384 + 32768 + 8192) * 1024);
  EXPECT_EQ(vm->compressorPages * vm->pageSize, 65536ull * 1024);
  auto swap = counters.swapUsage();
  ASSERT_TRUE(swap);
  EXPECT_EQ(swap->total, 2097152ull * 1024);
  EXPECT_EQ(swap->available, 524288ull * 1024);
  EXPECT_EQ(swap->used, (2097152ull - 524288) * 1024);

  write("meminfo", "MemTotal: 1024 kB\nSwapTotal: 0 kB\n");  // no AnonPages, no SwapFree
  EXPECT_FALSE(counters.vmStatistics());
  EXPECT_FALSE(counters.swapUsage());
}

TEST_F(ProcSystemCountersTest, LoadAverages) {
  EXPECT_FALSE(counters.loadAverages());
  write("loadavg", "17.02 6.58 3.44 26/338 27061\n");
  auto load = counters.loadAverages();
  ASSERT_TRUE(load);
  EXPECT_DOUBLE_EQ(load->oneMinute, 17.02);
  EXPECT_DOUBLE_EQ(load->fifteenMinutes, 3.44);
  write("loadavg", "1.5\n");
  EXPECT_FALSE(counters.loadAverages());
}

TEST_F(ProcSystemCountersTest, PressureStallsMapOntoTheMacLevels) {
  EXPECT_FALSE(counters.memoryPressureLevel());  // no pressure stall information
  struct Case {
    const char* text;
    std::optional<int> level;
  };
  const Case cases[] = {
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", 1},
      {"some avg10=9.99 avg60=50.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", 1},
      {"some avg10=10.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=9.99 avg60=0.00 avg300=0.00 total=0\n", 2},
      {"some avg10=35.10 avg60=0.00 avg300=0.00 total=0\nfull avg10=10.00 avg60=0.00 avg300=0.00 total=0\n", 4},
      {"some avg10=12.00 avg60=0.00 avg300=0.00 total=0\n", 2},  // an old kernel without "full"
      {"full avg10=50.00 avg60=0.00 avg300=0.00 total=0\n", std::nullopt},
      {"some total=0\n", std::nullopt},
  };
  for (const auto& c : cases) {
    write("pressure/memory", c.text);
    EXPECT_EQ(counters.memoryPressureLevel(), c.level) << c.text;
  }
}

TEST(ProcSystemCountersOnThisMachine, ReadsRealFigures) {
  ProcSystemCounters counters;
  auto ticks = counters.cpuTicks();
  ASSERT_TRUE(ticks);
  EXPECT_GT(ticks->user + ticks->system + ticks->idle + ticks->nice, 0u);
  EXPECT_TRUE(counters.vmStatistics());
  EXPECT_GT(counters.physicalMemory().value_or(0), 0u);
  EXPECT_GE(counters.activeProcessorCount(), 1);
  EXPECT_TRUE(counters.loadAverages());
  EXPECT_TRUE(counters.swapUsage());
  auto boot = counters.bootTime();
  ASSERT_TRUE(boot);
  EXPECT_GT(boot->seconds, 0);
  EXPECT_LE(boot->seconds, std::time(nullptr));
  EXPECT_LT(boot->microseconds, 1'000'000);

  TemporaryFolder folder;
  auto volume = counters.volumeCapacity(folder.path());
  ASSERT_TRUE(volume);
  EXPECT_GT(volume->total.value_or(0), 0);
  EXPECT_LE(volume->availableForImportantUsage.value_or(-1), *volume->total);
  EXPECT_FALSE(counters.volumeCapacity(folder.path() / "missing"));
}

}  // namespace
}  // namespace zidaz
