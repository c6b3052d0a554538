#include "controls/display_list.h"

#include "controls/brightness.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace zidaz {

namespace {

constexpr char kBuiltinName[] = "Built-in display";
constexpr char kExternalName[] = "External display";

bool anyMirrors(const DisplaySystem& displays, const std::vector<DisplayID>& online) {
  return std::any_of(online.begin(), online.end(), [&](DisplayID id) { return displays.isInMirrorSet(id); });
}

bool isOnline(const std::vector<DisplayID>& online, DisplayID display) {
  return std::find(online.begin(), online.end(), display) != online.end();
}

// Begins a configuration, lets `configure` make its calls (their statuses are
// not looked at) and completes it permanently; true when the completion succeeded.
template <typename Configure>
bool reconfigure(DisplaySystem& displays, Configure&& configure) {
  auto began = displays.beginConfiguration();
  if (began.status != 0 || !began.configuration) return false;
  configure(*began.configuration);
  return began.configuration->complete(DisplayConfiguration::kPermanently) == 0;
}

int32_t coordinate(double value) { return static_cast<int32_t>(value); }

}  // namespace

JSON DisplayInfo::json() const {
  JSON object = {{"id", id},
                 {"name", name},
                 {"builtin", builtin},
                 {"main", main},
                 {"x", static_cast<int64_t>(frame.x)},
                 {"y", static_cast<int64_t>(frame.y)},
                 {"width", static_cast<int64_t>(frame.width)},
                 {"height", static_cast<int64_t>(frame.height)}};
  if (side) object["side"] = *side;
  if (brightness) object["brightness"] = *brightness;
  if (brightnessKind) object["brightnessKind"] = *brightnessKind;
  return object;
}

std::vector<DisplayInfo> displayList(const DisplaySystem& displays, DisplayBrightness& brightness) {
  const auto online = displays.onlineDisplays();
  std::map<DisplayID, std::string> names;
  for (const auto& screen : displays.screens())
    if (screen.number) names[*screen.number] = screen.localizedName;
  const DisplayID mainID = displays.mainDisplay();
  std::vector<DisplayInfo> list;
  for (DisplayID id : online) {
    DisplayInfo info;
    info.id = id;
    info.builtin = displays.isBuiltin(id);
    auto reading = brightness.reading(id, online);
    info.brightness = reading.percent;
    info.brightnessKind = reading.kind;
    auto name = names.find(id);
    info.name = name != names.end() ? name->second : info.builtin ? kBuiltinName : kExternalName;
    info.frame = displays.bounds(id);
    info.side = sideOfDisplay(displays, id);
    info.main = id == mainID;
    list.push_back(std::move(info));
  }
  std::stable_partition(list.begin(), list.end(), [](const DisplayInfo& info) { return info.builtin; });
  return list;
}

std::optional<std::string> sideOfDisplay(const DisplayRect& d, const DisplayRect& m) {
  if (d.x >= m.maxX() - 1) return "right";
  if (d.maxX() <= m.x + 1) return "left";
  if (d.maxY() <= m.y + 1) return "above";
  if (d.y >= m.maxY() - 1) return "below";
  // Overlapping rectangles: the centres decide, a tie going to above or below.
  const double dx = d.midX() - m.midX();
  const double dy = d.midY() - m.midY();
  if (std::abs(dx) > std::abs(dy)) return dx > 0 ? "right" : "left";
  return dy > 0 ? "below" : "above";
}

std::optional<std::string> sideOfDisplay(const DisplaySystem& displays, DisplayID display) {
  const DisplayID mainID = displays.mainDisplay();
  if (display == mainID || anyMirrors(displays, displays.onlineDisplays())) return std::nullopt;
  return sideOfDisplay(displays.bounds(display), displays.bounds(mainID));
}

bool isMirroring(const DisplaySystem& displays) { return anyMirrors(displays, displays.onlineDisplays()); }

bool setMirroring(DisplaySystem& displays, bool on) {
  const auto online = displays.onlineDisplays();
  if (anyMirrors(displays, online) == on) return true;
  const DisplayID mainID = displays.mainDisplay();
  std::vector<DisplayID> targets;
  std::copy_if(online.begin(), online.end(), std::back_inserter(targets), [&](DisplayID id) { return id != mainID; });
  if (targets.empty()) return false;
  return reconfigure(displays, [&](DisplayConfiguration& configuration) {
    for (DisplayID target : targets) configuration.configureMirror(target, on ? mainID : 0);
  });
}

bool makeMainDisplay(DisplaySystem& displays, DisplayID display) {
  const auto online = displays.onlineDisplays();
  if (anyMirrors(displays, online) || !isOnline(online, display)) return false;
  const DisplayRect origin = displays.bounds(display);
  return reconfigure(displays, [&](DisplayConfiguration& configuration) {
    for (DisplayID id : online) {
      const DisplayRect bounds = displays.bounds(id);
      configuration.configureOrigin(id, coordinate(bounds.x - origin.x), coordinate(bounds.y - origin.y));
    }
  });
}

std::optional<std::pair<double, double>> originBeside(std::string_view side, const DisplayRect& d,
                                                      const DisplayRect& m) {
  if (side == "right") return std::make_pair(m.maxX(), m.y);
  if (side == "left") return std::make_pair(m.x - d.width, m.y);
  if (side == "above") return std::make_pair(m.x, m.y - d.height);
  if (side == "below") return std::make_pair(m.x, m.maxY());
  return std::nullopt;
}

bool placeDisplay(DisplaySystem& displays, DisplayID display, std::string_view side) {
  const auto online = displays.onlineDisplays();
  const DisplayID mainID = displays.mainDisplay();
  // A display that is not online cannot be placed: the configuration would change nothing.
  if (display == mainID || !isOnline(online, display) || anyMirrors(displays, online)) return false;
  auto origin = originBeside(side, displays.bounds(display), displays.bounds(mainID));
  if (!origin) return false;
  return reconfigure(displays, [&](DisplayConfiguration& configuration) {
    configuration.configureOrigin(display, coordinate(origin->first), coordinate(origin->second));
  });
}

}  // namespace zidaz
