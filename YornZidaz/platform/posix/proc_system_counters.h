#pragma once

#include "platform/system_counters.h"

#include <filesystem>

namespace zidaz {

// The system counters of this Linux machine, read from /proc and mapped onto
// the Mac's records:
//
// - CPU ticks: the first ("cpu") line of /proc/stat. user and nice as they are
//   (they include guest time); system = system + irq + softirq + steal; idle =
//   idle + iowait. Linux counts in USER_HZ (100 a second per processor), as the
//   Mac does.
// - VM statistics, from /proc/meminfo: internal = AnonPages + Shmem (anonymous
//   memory, shared or not); purgeable = 0 (Linux has no purgeable memory);
//   wired = SUnreclaim + KernelStack + PageTables + Percpu (kernel memory that
//   never pages out); compressor = Zswap (the compressed pool, 0 without zswap).
//   The page size is this machine's.
// - Swap usage: SwapTotal and SwapFree of /proc/meminfo; used = total - free.
// - Physical memory and active processors: sysconf.
// - Load averages: /proc/loadavg.
// - Memory pressure, from /proc/pressure/memory (the kernel's pressure stall
//   information): 4 (critical) when "full avg10" is at least 10, that is when
//   every runnable task stalled on memory for a tenth of the last 10 s; else 2
//   (warning) when "some avg10" is at least 10; else 1 (normal). No reading
//   without pressure stall information.
// - Boot time: the real-time clock minus the time since boot (CLOCK_BOOTTIME,
//   which counts suspended time, as the Mac's uptime does).
// - Volume capacity: statvfs; the total is f_blocks and the space for important
//   usage f_bavail (what an unprivileged user may still write), both times
//   f_frsize.
//
// The /proc files are looked up under `root`, so tests can give fixture files.
class ProcSystemCounters final : public SystemCounters {
 public:
  explicit ProcSystemCounters(std::filesystem::path root = "/");

  std::optional<CPUTicks> cpuTicks() const override;
  std::optional<VMStatistics> vmStatistics() const override;
  std::optional<uint64_t> physicalMemory() const override;
  int activeProcessorCount() const override;
  std::optional<LoadAverages> loadAverages() const override;
  std::optional<SwapUsage> swapUsage() const override;
  std::optional<int> memoryPressureLevel() const override;
  std::optional<BootTime> bootTime() const override;
  std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& path) const override;

 private:
  std::filesystem::path stat_;
  std::filesystem::path meminfo_;
  std::filesystem::path loadavg_;
  std::filesystem::path pressure_;
};

}  // namespace zidaz
