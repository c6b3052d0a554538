#pragma once

// The Mac's displays as the paired device sees them, and the changes it may
// ask for: mirroring every display to the main one, making another display the
// main one, and placing a display beside the main one. Used on the main thread.

#include "base/json.h"
#include "platform/display_system.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zidaz {

class DisplayBrightness;

struct DisplayInfo {
  DisplayID id = 0;
  std::string name;
  bool builtin = false;
  bool main = false;
  DisplayRect frame;
  std::optional<std::string> side;
  std::optional<int> brightness;
  std::optional<std::string> brightnessKind;

  // {"id", "name", "builtin", "main", "x", "y", "width", "height", "side"?, "brightness"?, "brightnessKind"?}
  JSON json() const;
};

// The sides a display may be placed on, beside the main display.
constexpr std::array<std::string_view, 4> displaySides = {"left", "right", "above", "below"};

// The online displays with their names, bounds, sides and brightness: built-in displays first, each
// group in the online order.
std::vector<DisplayInfo> displayList(const DisplaySystem& displays, DisplayBrightness& brightness);

// Where `display` lies beside the main display `main`, with a tolerance of one point on each test.
std::optional<std::string> sideOfDisplay(const DisplayRect& display, const DisplayRect& main);
// None for the main display itself, and for every display while any mirrors.
std::optional<std::string> sideOfDisplay(const DisplaySystem& displays, DisplayID display);

bool isMirroring(const DisplaySystem& displays);
// Mirrors every display to the main one, or stops mirroring; true at once when it is already so.
bool setMirroring(DisplaySystem& displays, bool on);
// Moves every display so that `display` lands on (0, 0) and the arrangement stays as it is.
bool makeMainDisplay(DisplaySystem& displays, DisplayID display);
// The origin that puts `display` on `side` of `main`, edges lined up; none for another side.
std::optional<std::pair<double, double>> originBeside(std::string_view side, const DisplayRect& display,
                                                      const DisplayRect& main);
// Moves one online display (not the main one) beside the main display; false while mirroring.
bool placeDisplay(DisplaySystem& displays, DisplayID display, std::string_view side);

}  // namespace zidaz
