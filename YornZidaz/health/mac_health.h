#pragma once

// The Mac's health services as the agent reaches them: the check-up, the vitals
// snapshot and the health history of one process, built over the platform's
// counters and power sources, with the activity view and the simulators.

#include "health/activity.h"
#include "health/check_up.h"
#include "health/health_history.h"
#include "health/health_services.h"
#include "health/mac_stats.h"
#include "health/simulators.h"


namespace zidaz {

struct Platform;

class MacHealth final : public HealthServices {
 public:
  MacHealth(const Platform& platform, Dispatcher& dispatcher);

  MacHealth(const MacHealth&) = delete;
  MacHealth& operator=(const MacHealth&) = delete;

  JSON vitals() override { return stats_.snapshot(); }
  JSON activitySnapshot() override { return activity_.activitySnapshot(); }
  JSON systemLoad() override { return checkUp_.systemLoad(); }
  std::vector<Simulator> bootedSimulators() override { return simulators_.booted(); }
  JSON advice(const JSON& systemLoad, const JSON& vitals, const JSON& activity,
              const std::vector<Simulator>& booted) override {
    return CheckUp::advice(systemLoad, vitals, activity, booted);
  }

  MacStats& stats() { return stats_; }
  HealthHistory& history() { return history_; }
  Activity& activity() { return activity_; }
  Simulators& simulators() { return simulators_; }

 private:
  CheckUp checkUp_;
  MacStats stats_;
  HealthHistory history_;
  Activity activity_;
  Simulators simulators_;
};

}  // namespace zidaz
