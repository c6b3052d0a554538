// The state report's table: one row per key, with the component it needs.

#include "zidaz/hubs/state_report.h"

#include "zidaz/hubs/apps_hub.h"
#include "zidaz/hubs/claude_hub.h"
#include "zidaz/hubs/custom_actions_hub.h"
#include "zidaz/hubs/display_hub.h"
#include "zidaz/hubs/health_hub.h"
#include "zidaz/hubs/input_hub.h"
#include "zidaz/hubs/media_hub.h"
#include "zidaz/hubs/power_hub.h"
#include "zidaz/hubs/scenes_hub.h"
#include "zidaz/hubs/sound_hub.h"
#include "zidaz/hubs/system_hub.h"
#include "zidaz/hubs/windows_hub.h"

namespace zidaz {

namespace {

constexpr Component kAny = Component::none;

// Key, the component it needs, value.
constexpr ReportKey kReport[] = {
    {"name", kAny, system_hub::nameKey},
    {"sessions", Component::sessions, claude_hub::sessionsKey},
    {"vitals", Component::health, health_hub::vitalsKey},
    {"input", kAny, input_hub::inputKey},
    {"inputPort", kAny, input_hub::inputPortKey},
    {"inputPackets", kAny, input_hub::inputPacketsKey},
    {"fastPresses", kAny, input_hub::fastPressesKey},
    {"screenPictures", kAny, system_hub::screenPicturesKey},
    {"prompts", kAny, claude_hub::promptsKey},
    {"hookInstalled", kAny, claude_hub::hookInstalledKey},
    {"claudeCode", kAny, claude_hub::claudeCodeKey},
    {"restartAllowed", kAny, system_hub::restartAllowedKey},
    {"announced", kAny, system_hub::announcedKey},
    {"actions", kAny, custom_actions_hub::actionsKey},
    {"mirroring", Component::displays, display_hub::mirroringKey},
    {"displays", Component::displays, display_hub::displaysKey},
    {"volume muted volumeSoft", Component::softVolume, nullptr, sound_hub::soundKeys},
    {"outputs", kAny, sound_hub::outputsKey},
    {"mediaKeys accessibility", kAny, nullptr, sound_hub::trustKeys},
    {"apps windows playing", kAny, nullptr, apps_hub::runningAppsKeys},
    {"locked", kAny, windows_hub::lockedKey},
    {"tidied", Component::tidy, windows_hub::tidiedKey},
    {"scenes", Component::scenes, scenes_hub::scenesKey},
    {"awake awakeHeld sleepMinutes", Component::power, nullptr, power_hub::powerKeys},
};

}  // namespace

std::span<const ReportKey> reportTable() { return kReport; }

JSONObject stateReport(const Hub& hub) {
  JSONObject report = JSONObject::object();
  for (const ReportKey& row : kReport)
    if (!isPresent(hub.components, row.needs)) continue;
    else if (row.values) row.values(hub, report);
    else report[row.key] = row.value(hub);
  return report;
}

}  // namespace zidaz
