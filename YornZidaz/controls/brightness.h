#pragma once

// The brightness of every display, by the best means each offers: the
// backlight of a built-in display through DisplayServices, an external
// monitor's own brightness over DDC/CI, and for a monitor that does not answer,
// software dimming: a gamma transfer formula that lowers its maximum output.
// The agent owns one; it is used on the main thread, and the DDC/CI traffic
// runs on the "yorn.zidaz.ddc" queue, which the calls here wait for.

#include "controls/external_display.h"
#include "platform/backlight.h"
#include "platform/display_system.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

struct Platform;

class DisplayBrightness {
 public:
  // Level 0 keeps this share of the output; level 100 all of it.
  static constexpr double kDimmestOutput = 0.12;

  DisplayBrightness(Platform& platform, Dispatcher& dispatcher);
  // From the three display services alone, for a reader that builds no whole platform.
  DisplayBrightness(DisplaySystem& displays, Backlight& backlight, DisplayI2C& i2c, Dispatcher& dispatcher);

  // A display's brightness for the display list: a percent with its kind
  // ("backlight" or "dimming"), or neither for a built-in display whose
  // backlight cannot be read.
  struct Reading {
    std::optional<int> percent;
    std::optional<std::string> kind;
  };
  // `online` is the online list the caller has just read.
  Reading reading(DisplayID display, const std::vector<DisplayID>& online);

  // Sets a display's brightness (clamped to 0-100); false when the display
  // did not take it, or is not online.
  bool setBrightness(DisplayID display, int percent);
  // Dims a display to `percent` (clamped) and re-applies every other dimmed display; false when the
  // formula of this display failed.
  bool setDimming(DisplayID display, int percent);
  // Re-applies the dimming after something reset the gamma tables (a display change).
  void reapplyDimming();

  const std::map<DisplayID, int>& dimmingLevels() const { return dimmingLevels_; }
  ExternalDisplays& external() { return external_; }

 private:
  DisplaySystem& displays_;
  Backlight& backlight_;
  ExternalDisplays external_;
  // The level last asked for each display that took the dimming path; 100 is undimmed.
  std::map<DisplayID, int> dimmingLevels_;
};

}  // namespace zidaz
