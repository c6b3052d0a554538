#pragma once

// What the rest of the agent asks of the Mac's health services: the vitals,
// the activity snapshot, the system load, the booted simulators and the
// check-up that turns them into findings.

#include "base/json.h"

#include <string>
#include <utility>
#include <vector>

namespace zidaz {

class HealthServices {
 public:
  using Simulator = std::pair<std::string, std::string>;  // name, identifier

  virtual ~HealthServices() = default;

  // Storage, battery, memory, processor and swap figures with "strain" and "strainNote".
  virtual JSON vitals() = 0;
  // {"measured", "processes", "apps", "background"}; main queue.
  virtual JSON activitySnapshot() = 0;
  // {"cores", "load", "swapUsed", "swapTotal", "pressure", "uptime"}; work queue.
  virtual JSON systemLoad() = 0;
  // May run the simulator tool: work queue only.
  virtual std::vector<Simulator> bootedSimulators() = 0;
  // The findings, each with at least "title" and, when it offers a fix, "fix" and "fixLabel".
  virtual JSON advice(const JSON& systemLoad, const JSON& vitals, const JSON& activity,
                      const std::vector<Simulator>& booted) = 0;
};

}  // namespace zidaz
