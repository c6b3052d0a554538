#pragma once

// The check-up that explains why the Mac is slow: the system load (cores, load
// average, swap, memory pressure, uptime), the one-word strain grade made from
// it and the disk figures, and the findings with which the paired device
// explains the slowness, two of them with an action that fixes it.

#include "base/dispatch.h"
#include "base/json.h"
#include "health/health_services.h"

#include <optional>
#include <string>
#include <vector>

namespace zidaz {

class SystemCounters;

class CheckUp {
 public:
  using Simulator = HealthServices::Simulator;

  struct Strain {
    std::string grade;  // "fine", "strained" or "struggling"
    std::optional<std::string> note;
  };

  CheckUp(const SystemCounters& counters, const Clock& clock) : counters_(counters), clock_(clock) {}

  // {"cores", "load"?, "swapUsed"?, "swapTotal"?, "pressure"?, "uptime"?}: a key whose reading failed is left out.
  // Keeps no state; any thread.
  JSONObject systemLoad() const;

  // The grade of a system-load object and the vitals' "storage" object (null when there is none).
  static Strain strain(const JSON& systemLoad, const JSON& storage);

  // The findings, in their fixed order; an empty list when nothing slows the Mac down. Reads of the
  // vitals "memory"."total" and "storage", of the activity object "apps" and "background".
  static JSON advice(const JSON& systemLoad, const JSON& vitals, const JSON& activity,
                     const std::vector<Simulator>& booted);

  // A byte count in decimal gigabytes: "12 GB" from 10 GB on, "9.5 GB" below.
  static std::string gigabytes(double bytes);

 private:
  const SystemCounters& counters_;
  const Clock& clock_;
};

}  // namespace zidaz
