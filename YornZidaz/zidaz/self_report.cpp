#include "zidaz/self_report.h"

#include "controls/brightness.h"
#include "controls/display_list.h"
#include "controls/sound_output.h"
#include "platform/accessibility.h"

#include <cmath>
#include <cstdint>

namespace zidaz {

namespace {

// "x,y" with each coordinate cut toward zero.
std::string originText(std::pair<double, double> origin) {
  return std::to_string(static_cast<int64_t>(std::trunc(origin.first))) + "," +
         std::to_string(static_cast<int64_t>(std::trunc(origin.second)));
}

// Where each display other than the main one would sit flush against each side of the main display.
JSON arrangeOrigins(const DisplaySystem& displays, const std::vector<DisplayID>& online) {
  JSON origins = JSON::object();
  const DisplayID mainID = displays.mainDisplay();
  const DisplayRect main = displays.bounds(mainID);
  for (DisplayID display : online) {
    if (display == mainID) continue;
    JSON sides = JSON::object();
    for (std::string_view side : displaySides)
      if (auto origin = originBeside(side, displays.bounds(display), main)) sides[std::string(side)] = originText(*origin);
    origins[std::to_string(display)] = std::move(sides);
  }
  return origins;
}

// A fresh raw reading of the first external display, or "no reply".
JSON externalDDC(const DisplaySystem& displays, DisplayBrightness& brightness, const std::vector<DisplayID>& online) {
  for (DisplayID display : online) {
    if (displays.isBuiltin(display)) continue;
    auto raw = brightness.external().sync(display, online, [](ExternalDisplay& external) { return external.rawBrightness(); });
    if (!raw) break;
    return {{"value", raw->first}, {"max", raw->second}};
  }
  return "no reply";
}

}  // namespace

JSON selfReport(const SelfReportServices& services, Dispatcher& dispatcher, const SelfReportFacts& facts) {
  DisplayBrightness brightness(services.displays, services.backlight, services.displayI2C, dispatcher);
  JSON report = JSON::object();

  const VolumeReading volume = readOutputVolume(services.appleEvents);
  report["volumeReadable"] = volume.volume.has_value();
  report["muted"] = volume.muted;
  if (volume.volume) report["volume"] = *volume.volume;

  report["mediaKeysAllowed"] = services.accessibility.isTrusted();

  JSON list = JSON::array();
  for (const DisplayInfo& display : displayList(services.displays, brightness)) list.push_back(display.json());
  report["displays"] = std::move(list);

  const std::vector<DisplayID> online = services.displays.onlineDisplays();
  report["mirroring"] = isMirroring(services.displays);
  report["runningFrom"] = facts.runningFrom;
  report["version"] = facts.version;
  report["checksForUpdates"] = facts.checksForUpdates;
  report["arrangeOrigins"] = arrangeOrigins(services.displays, online);
  report["externalDDC"] = externalDDC(services.displays, brightness, online);
  return report;
}

std::string selfReportText(const JSON& report) { return writePrettyJSON(report).value_or("{}") + "\n"; }

}  // namespace zidaz
