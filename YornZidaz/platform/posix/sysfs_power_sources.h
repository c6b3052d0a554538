#pragma once

#include "platform/power_sources.h"

#include <filesystem>

namespace zidaz {

// The power sources of this Linux machine, from /sys/class/power_supply,
// described with the Mac's keys. The supplies are taken in the order of their
// names.
//
// Power-source list: one dictionary for each supply of type "Battery" (except
// those of scope "Device", the batteries of a mouse or a keyboard) and "UPS":
// - "Name": the supply's name; "Type": "InternalBattery" for a battery, "UPS"
//   for a UPS; "Is Present": its "present" (true when the file is missing);
// - "Current Capacity": its "capacity" (per cent) and "Max Capacity": 100;
// - "Is Charging": its "status" is "Charging";
// - "Power Source State": "AC Power" when a supply of type "Mains", "USB" or
//   "Wireless" is online, or, when there is no such supply at all, when the
//   status is not "Discharging"; else "Battery Power";
// - "Time to Empty" (while discharging) and "Time to Full Charge" (while
//   charging): minutes from "energy_now", "energy_full" and "power_now", or
//   from "charge_now", "charge_full" and "current_now"; -1 while no estimate
//   can be made, and "Time to Full Charge" 0 when the status is "Full".
// A machine without supplies has an empty list.
//
// Smart battery: the first battery of that list, with "CycleCount" from
// "cycle_count", and "DesignCapacity" and "AppleRawMaxCapacity" from
// "charge_full_design" and "charge_full" (in mAh) or else "energy_full_design"
// and "energy_full" (in mWh); a key whose file is missing is left out.
class SysfsPowerSources final : public PowerSources {
 public:
  explicit SysfsPowerSources(std::filesystem::path folder = "/sys/class/power_supply");

  std::optional<JSON> powerSourceList() const override;
  std::optional<JSON> smartBattery() const override;

 private:
  std::filesystem::path folder_;
};

}  // namespace zidaz
