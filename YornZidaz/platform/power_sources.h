#pragma once

// The machine's power sources as IOKit describes them: the power-source list,
// one dictionary per source with the Mac's own keys ("Type", "Current
// Capacity", "Max Capacity", "Power Source State", "Is Charging", "Time to
// Empty", "Time to Full Charge", ...), and the properties of the smart-battery
// registry entry ("CycleCount", "DesignCapacity", "AppleRawMaxCapacity",
// "NominalChargeCapacity", "MaxCapacity", ...). The values are handed over as
// they are; reading them is left to the caller.

#include "base/json.h"

#include <optional>

namespace zidaz {

// Safe to call from any thread.
class PowerSources {
 public:
  virtual ~PowerSources() = default;

  // The list of source descriptions; none when the power-source information cannot be had.
  virtual std::optional<JSON> powerSourceList() const = 0;
  // The smart battery's registry properties; none when the machine has no smart battery.
  virtual std::optional<JSON> smartBattery() const = 0;
};

}  // namespace zidaz
