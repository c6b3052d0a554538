#pragma once

// The stand-in Mac's system counters and power sources. Each reading comes
// from one key of the description's "counters" or "power" section; a key that
// is missing leaves the reading to this machine (the real counters handed in,
// when there are any), and a key that is present but not of the documented
// shape (null included) makes the reading fail. These are readings only: they
// record nothing in the journal.

#include "base/json.h"
#include "platform/power_sources.h"
#include "platform/standin/standin_mac.h"
#include "platform/system_counters.h"

namespace zidaz {

// "counters": {"cpuTicks": {"user", "system", "idle", "nice"}, "vm": {"internal",
// "purgeable", "wired", "compressor", "pageSize"}, "physicalMemory", "cores",
// "load": [one, five, fifteen], "swap": {"total", "available", "used"},
// "pressure", "bootTime": {"seconds", "microseconds"}, "volume": {"total",
// "availableForImportantUsage"}}. Counts are non-negative integers (a missing
// field of a record counts 0; a missing field of "volume" is unknown).
class StandInSystemCounters final : public SystemCounters {
 public:
  static constexpr char kSection[] = "counters";

  // `real` answers what the description leaves out; without it those readings fail (and "cores" is 1).
  StandInSystemCounters(StandInMac& mac, const SystemCounters* real) : mac_(mac), real_(real) {}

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
  StandInMac& mac_;
  const SystemCounters* real_;
};

// "power": {"sources": the power-source list (a list of dictionaries, handed over
// as it is; null: the Mac has no power-source information), "smartBattery": the
// smart battery's registry properties (an object; null: no smart battery)}.
class StandInPowerSources final : public PowerSources {
 public:
  static constexpr char kSection[] = "power";

  StandInPowerSources(StandInMac& mac, const PowerSources* real) : mac_(mac), real_(real) {}

  std::optional<JSON> powerSourceList() const override;
  std::optional<JSON> smartBattery() const override;

 private:
  StandInMac& mac_;
  const PowerSources* real_;
};

}  // namespace zidaz
