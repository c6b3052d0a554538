#pragma once

// The counters the kernel and the file system keep about the machine, each
// shaped after the Mac's own record: the host's CPU load ticks and 64-bit VM
// statistics (Mach host statistics), the physical memory size and the active
// processor count, the load averages, the sysctl records of swap usage, memory
// pressure and boot time, and a volume's capacity. Each call is one direct
// reading: no child process, no waiting. What the figures mean to the user is
// worked out above this layer.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zidaz {

// CPU load ticks of all processors together, per state. On a Mac each state is
// a 32-bit counter that wraps after a long uptime, so a later reading may be
// lower than an earlier one.
struct CPUTicks {
  uint64_t user = 0;
  uint64_t system = 0;
  uint64_t idle = 0;
  uint64_t nice = 0;
};

// The parts of the VM statistics record that memory use is made of, in pages.
struct VMStatistics {
  uint64_t internalPages = 0;    // anonymous memory of processes
  uint64_t purgeablePages = 0;   // of those, pages the system may take back at will
  uint64_t wiredPages = 0;       // memory that can never be paged out (the kernel's own among it)
  uint64_t compressorPages = 0;  // pages that hold compressed memory
  uint64_t pageSize = 0;         // bytes per page
};

// "vm.swapusage": bytes.
struct SwapUsage {
  uint64_t total = 0;
  uint64_t available = 0;
  uint64_t used = 0;
};

// "kern.boottime": when the machine booted, seconds and microseconds since 1970-01-01 UTC.
struct BootTime {
  int64_t seconds = 0;
  int64_t microseconds = 0;
};

// The one-, five- and fifteen-minute load averages.
struct LoadAverages {
  double oneMinute = 0;
  double fiveMinutes = 0;
  double fifteenMinutes = 0;
};

// A volume's total capacity and what it has available for important usage, in
// bytes; either may be unknown.
struct VolumeCapacity {
  std::optional<int64_t> total;
  std::optional<int64_t> availableForImportantUsage;
};

// Safe to call from any thread.
class SystemCounters {
 public:
  virtual ~SystemCounters() = default;

  virtual std::optional<CPUTicks> cpuTicks() const = 0;
  virtual std::optional<VMStatistics> vmStatistics() const = 0;
  // Bytes of physical memory; none when unknown.
  virtual std::optional<uint64_t> physicalMemory() const = 0;
  // The processors that run work now; at least 1.
  virtual int activeProcessorCount() const = 0;
  virtual std::optional<LoadAverages> loadAverages() const = 0;
  virtual std::optional<SwapUsage> swapUsage() const = 0;
  // "kern.memorystatus_vm_pressure_level": 1 normal, 2 warning, 4 critical.
  virtual std::optional<int> memoryPressureLevel() const = 0;
  virtual std::optional<BootTime> bootTime() const = 0;
  // The capacity of the volume that holds `path`; none when it cannot be asked.
  virtual std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& path) const = 0;
};

}  // namespace zidaz
