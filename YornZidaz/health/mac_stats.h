#pragma once

// The vitals snapshot: storage, battery, memory, processor use, the system
// load and the strain grade in one object. It feeds the state report's
// "vitals", the health history and the check-up.

#include "base/json.h"
#include "health/check_up.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zidaz {

class PowerSources;
class SystemCounters;

class MacStats {
 public:
  // `home` is the user's home folder, whose volume "storage" describes.
  MacStats(const SystemCounters& counters, const PowerSources& power, const CheckUp& checkUp,
           std::filesystem::path home);

  // {"total", "free"} of the home volume, in bytes.
  std::optional<JSON> storage() const;
  // {"percent", "plugged", "charging", "minutes"?} of the first internal battery.
  std::optional<JSON> battery() const;
  // {"used", "total"} in bytes.
  std::optional<JSON> memory() const;
  // Per cent of all processor time since the last measurement that spanned at
  // least 200 ticks; none until one has. Main queue only: it keeps the counters.
  std::optional<int> cpuPercent();

  // Every reading that worked, the system load and "strain" with "strainNote".
  // Main queue only; never fails as a whole.
  JSONObject snapshot();

 private:
  const SystemCounters& counters_;
  const PowerSources& power_;
  const CheckUp& checkUp_;
  const std::filesystem::path home_;

  // The CPU measurement: the base counters (absent before the first reading) and the last figure.
  struct TickBase {
    uint64_t busy;
    uint64_t total;
  };
  std::optional<TickBase> ticks_;
  std::optional<int> lastPercent_;
};

}  // namespace zidaz
