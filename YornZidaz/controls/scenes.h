#pragma once

// Saved window layouts: where the windows of chosen apps sit on which screen,
// with the output volume, the mute state and each display's brightness, kept
// in scenes.json in the support folder. The store is read once, when it is
// made, and written at once after every change, under its lock.
//
// The list, the plan, creating, renaming and removing run on main. Capturing
// the windows open now and bringing a layout back run on the work queue: they
// block for their waits and hop to main synchronously, so they must never run
// on main, and they take the lock only to read or change the list.

#include "base/json.h"
#include "platform/display_system.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

class DisplayBrightness;
class Windows;

// One window of a layout. The place is kept as fractions of its display's bounds, measured from
// the display's top-left corner.
struct SceneWindow {
  std::string bundle;
  std::string app;
  DisplayID display = 0;
  bool builtin = false;
  double x = 0, y = 0, width = 1, height = 1;

  // The rectangle in global top-left coordinates on the display `Scenes::targetDisplay` picks:
  // (minX + x * width, minY + y * height, width * width, height * height) of its bounds. None when
  // the display has no area or a value is not finite.
  std::optional<DisplayRect> frame(const DisplaySystem& displays, const std::vector<DisplayID>& online) const;

  bool operator==(const SceneWindow&) const = default;
};

// The brightness of one display, in percent.
struct SceneLevel {
  DisplayID display = 0;
  bool builtin = false;
  int brightness = 0;

  bool operator==(const SceneLevel&) const = default;
};

struct Scene {
  std::string id;  // an upper-case UUID, made once
  std::string name;
  std::vector<SceneWindow> windows;
  std::optional<int> volume;
  std::optional<bool> muted;
  std::vector<SceneLevel> levels;

  bool operator==(const Scene&) const = default;
};

class Scenes {
 public:
  static constexpr size_t kMostLayouts = 12;
  static constexpr size_t kMostPlanEntries = 24;
  static constexpr size_t kMostBoxes = 12;
  static constexpr size_t kNameCharacters = 30;
  static constexpr size_t kMostBundleCharacters = 199;

  static constexpr char kNoPlanWindows[] = "Put at least one app on a screen first.";
  static constexpr char kTooManyLayouts[] = "That is as many layouts as fit. Delete one first.";
  static constexpr char kTooManySetups[] = "That is as many setups as fit. Delete one first.";

  static std::filesystem::path fileURL(const std::filesystem::path& supportFolder) {
    return supportFolder / "scenes.json";
  }

  // Reads scenes.json once. A file that cannot be read or decoded gives no layouts; its bytes are
  // kept beside it as scenes.json.rejected first (one that cannot be read is renamed to that), so
  // the next save does not lose them without a trace.
  Scenes(const DisplaySystem& displays, std::filesystem::path supportFolder);

  // Main. One summary per layout, in stored order: {"id", "name", "apps", "windows", "places", "boxes"}.
  JSON list() const;
  // Main. The window objects of the layout; none when no layout has that id.
  std::optional<JSON> plan(const std::string& id) const;
  // Main. Makes a layout from a plan, or replaces the windows of the layout with `id`; the user's
  // text when nothing was stored.
  std::optional<std::string> create(const std::optional<std::string>& name, const std::vector<JSON>& plan,
                                    const std::optional<std::string>& id);
  // Main. False when no layout has that id or the new name is empty.
  bool rename(const std::string& id, const std::optional<std::string>& name);
  bool remove(const std::string& id);

  // `brightness` reads and restores the displays' levels; without it the layout has none.
  // Work queue. Records the windows open now with the sound and the brightness.
  std::optional<std::string> capture(Windows& windows, DisplayBrightness* brightness,
                                     const std::optional<std::string>& name, const std::optional<std::string>& id);
  // Work queue. Brings a layout back; none on full success, a text beginning "Brought back" when
  // some apps are missing, any other text when nothing moved.
  std::optional<std::string> apply(Windows& windows, DisplayBrightness* brightness, const std::string& id);

  // A copy of the list, for tests and the benchmark.
  std::vector<Scene> all() const;

  // The display a saved window goes to: the saved id when it is online, else the first online
  // display of the same kind (built-in or not), else the main display.
  static DisplayID targetDisplay(const DisplaySystem& displays, DisplayID saved, bool builtin,
                                 const std::vector<DisplayID>& online);
  // The ids sorted by the left edge of their bounds, equal edges in their given order.
  static std::vector<DisplayID> displaysLeftToRight(const DisplaySystem& displays, std::vector<DisplayID> ids);
  // "Left screen", "Top screen", "MacBook screen", "Screen 2 from the left", or empty with one display.
  static std::string screenName(const DisplaySystem& displays, DisplayID display, const std::vector<DisplayID>& online);
  // The windows' distinct app names, in order of first appearance.
  static std::vector<std::string> appNames(const std::vector<SceneWindow>& windows);

  // The layouts as scenes.json holds them, and back; none when one object is not a layout.
  static JSON encode(const std::vector<Scene>& scenes);
  static std::optional<std::vector<Scene>> decode(const JSON& file);
  // The file's text: pretty, sorted keys, "/" written as "\/"; none when it cannot be written.
  static std::optional<std::string> fileText(const std::vector<Scene>& scenes);

 private:
  // What the summaries depend on besides the list: the online displays with their bounds and
  // built-in flags, and the main display.
  struct DisplayFacts {
    std::vector<DisplayID> online;
    std::vector<std::array<double, 4>> bounds;
    std::vector<bool> builtin;
    DisplayID main = 0;
    bool operator==(const DisplayFacts&) const = default;
  };
  DisplayFacts displayFacts(std::vector<DisplayID> online) const;

  JSON summary(const Scene& scene, const std::vector<DisplayID>& online) const;
  JSON windowInfo(const SceneWindow& window, const std::vector<DisplayID>& online) const;
  JSON places(const Scene& scene, const std::vector<DisplayID>& online) const;
  // Expects lock_ to be held.
  std::string layoutName(const std::optional<std::string>& name, const std::vector<SceneWindow>& windows) const;
  // Expects lock_ to be held. Writes the whole list over the file; failures are ignored.
  void save();

  const DisplaySystem& displays_;
  const std::filesystem::path supportFolder_;
  // Guards the list and every write of the file.
  mutable std::mutex lock_;
  std::vector<Scene> all_;
  // The summaries as last built, for the list while neither the layouts nor the displays change:
  // the state report asks for them on every reply.
  mutable std::optional<std::pair<DisplayFacts, JSON>> listed_;
};

}  // namespace zidaz
