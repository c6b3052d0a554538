#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

using DisplayID = uint32_t;

// A display's bounds in global coordinates: the main display's top-left corner
// is (0, 0), x grows to the right and y downwards.
struct DisplayRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
};

// One screen object of the application's screen list: its "NSScreenNumber"
// (none when the device description holds no number there), its localized
// name, and its frame and visible frame (without the menu bar and the Dock) in
// the screens' own coordinates: origin at the bottom-left corner of the first
// screen of the list, y growing upwards.
struct ScreenDescription {
  std::optional<DisplayID> number;
  std::string localizedName;
  DisplayRect frame;
  DisplayRect visibleFrame;
};

// A display configuration begun with DisplaySystem::beginConfiguration. Each
// call returns a status (0 = success). Destroying it without completing it
// cancels it: nothing changes.
class DisplayConfiguration {
 public:
  // The option to complete a configuration permanently.
  static constexpr int kPermanently = 2;

  virtual ~DisplayConfiguration() = default;
  virtual int configureOrigin(DisplayID display, int32_t x, int32_t y) = 0;
  // `of` 0 (the null display) ends the display's mirroring.
  virtual int configureMirror(DisplayID display, DisplayID of) = 0;
  // Carries out what was configured; the configuration is spent either way.
  virtual int complete(int option) = 0;
};

// The displays as the window server sees them: the online list, the main
// display, bounds, mirror sets, the screen objects, configuration changes and
// the gamma transfer formulas. Used on the main thread; the calls return at
// once and never block on a device.
class DisplaySystem {
 public:
  virtual ~DisplaySystem() = default;

  // The online displays, in the system's order.
  virtual std::vector<DisplayID> onlineDisplays() const = 0;
  virtual DisplayID mainDisplay() const = 0;
  // An id that is not online gives an empty rectangle.
  virtual DisplayRect bounds(DisplayID display) const = 0;
  virtual bool isBuiltin(DisplayID display) const = 0;
  virtual bool isInMirrorSet(DisplayID display) const = 0;
  // The first online display whose bounds contain the point (left and top edges included); none
  // when no display does. Unlike the other calls it may be made from any thread.
  virtual std::optional<DisplayID> displayWithPoint(double x, double y) const = 0;
  // The application's screen list; the first screen is the main display's.
  virtual std::vector<ScreenDescription> screens() const = 0;

  struct Began {
    int status = 0;
    // Set exactly when the status is 0.
    std::unique_ptr<DisplayConfiguration> configuration;
  };
  virtual Began beginConfiguration() = 0;

  // The gamma transfer formula of one display, the same for red, green and blue; a status (0 = success).
  virtual int setTransferFormula(DisplayID display, float minimum, float maximum, float gamma) = 0;
  // Restores every display's ColorSync settings, undoing every transfer formula.
  virtual void restoreColorSync() = 0;
};

}  // namespace zidaz
