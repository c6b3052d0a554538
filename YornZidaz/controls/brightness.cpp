#include "controls/brightness.h"

#include "platform/platform.h"

#include <algorithm>
#include <cmath>

namespace zidaz {

namespace {

constexpr char kBacklight[] = "backlight";
constexpr char kDimming[] = "dimming";

bool contains(const std::vector<DisplayID>& online, DisplayID display) {
  return std::find(online.begin(), online.end(), display) != online.end();
}

}  // namespace

DisplayBrightness::DisplayBrightness(Platform& platform, Dispatcher& dispatcher)
    : DisplayBrightness(platform.displays, platform.backlight, platform.displayI2C, dispatcher) {}

DisplayBrightness::DisplayBrightness(DisplaySystem& displays, Backlight& backlight, DisplayI2C& i2c,
                                     Dispatcher& dispatcher)
    : displays_(displays), backlight_(backlight), external_(i2c, dispatcher) {}

DisplayBrightness::Reading DisplayBrightness::reading(DisplayID display, const std::vector<DisplayID>& online) {
  if (displays_.isBuiltin(display)) {
    if (!backlight_.canRead()) return {};
    auto read = backlight_.brightness(display);
    if (read.status != 0) return {};
    return {static_cast<int>(std::lround(read.brightness * 100.0)), kBacklight};
  }
  if (auto percent = external_.sync(display, online, [](ExternalDisplay& external) { return external.brightness(); }))
    return {*percent, kBacklight};
  auto level = dimmingLevels_.find(display);
  return {level == dimmingLevels_.end() ? 100 : level->second, kDimming};
}

bool DisplayBrightness::setBrightness(DisplayID display, int percent) {
  const auto online = displays_.onlineDisplays();
  // A display that is not online takes nothing, so no level is kept for an id that names no display.
  if (!contains(online, display)) return false;
  if (displays_.isBuiltin(display)) {
    if (!backlight_.canSet()) return false;
    return backlight_.setBrightness(display, static_cast<float>(std::clamp(percent, 0, 100) / 100.0)) == 0;
  }
  // Whether the monitor answers DDC/CI decides the path; a failed write does not fall back to dimming.
  auto written = external_.sync(display, online, [&](ExternalDisplay& external) {
    if (!external.brightness()) return std::optional<bool>();
    return std::optional<bool>(external.setBrightness(percent));
  });
  return written ? *written : setDimming(display, percent);
}

bool DisplayBrightness::setDimming(DisplayID display, int percent) {
  dimmingLevels_[display] = std::clamp(percent, 0, 100);
  displays_.restoreColorSync();
  bool applied = true;
  for (const auto& [dimmed, level] : dimmingLevels_) {
    if (level >= 100) continue;
    const auto maximum = static_cast<float>(kDimmestOutput + (1 - kDimmestOutput) * level / 100.0);
    const int status = displays_.setTransferFormula(dimmed, 0, maximum, 1);
    if (dimmed == display && status != 0) applied = false;
  }
  return applied;
}

void DisplayBrightness::reapplyDimming() {
  auto first = std::find_if(dimmingLevels_.begin(), dimmingLevels_.end(),
                            [](const auto& entry) { return entry.second < 100; });
  if (first != dimmingLevels_.end()) setDimming(first->first, first->second);
}

}  // namespace zidaz
