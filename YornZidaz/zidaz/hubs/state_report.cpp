// The state report's table: one row per key, with the component it needs.

#include "zidaz/hubs/state_report.h"

#include "zidaz/hubs/apps_hub.h"
#include "zidaz/hubs/claude_hub.h"
#include "zidaz/hubs/custom_actions_hub.h"
#include "zidaz/hubs/display_hub.h"
#include "zidaz/hubs/health_hub.h"
#include "zidaz/hubs/media_hub.h"
#include "zidaz/hubs/sound_hub.h"
#include "zidaz/hubs/system_hub.h"

namespace zidaz {

namespace {

using namespace apps_hub;
using namespace claude_hub;
using namespace custom_actions_hub;
using namespace display_hub;
using namespace health_hub;
using namespace media_hub;
using namespace sound_hub;
using namespace system_hub;

constexpr Component kAny = Component::none;

// Key, the component it needs, value.
constexpr ReportKey kReport[] = {
    {"name", kAny, nameKey},
    {"sessions", Component::sessions, sessionsKey},
    {"vitals", Component::health, vitalsKey},
    {"input", kAny, inputKey},
    {"inputPort", kAny, inputPortKey},
    {"inputPackets", kAny, inputPacketsKey},
    {"fastPresses", kAny, fastPressesKey},
    {"screenPictures", kAny, screenPicturesKey},
    {"prompts", kAny, promptsKey},
    {"hookInstalled", kAny, hookInstalledKey},
    {"claudeCode", kAny, claudeCodeKey},
    {"restartAllowed", kAny, restartAllowedKey},
    {"announced", kAny, announcedKey},
    {"actions", kAny, actionsKey},
    {"mirroring", Component::displays, mirroringKey},
    {"displays", Component::displays, displaysKey},
    {"volume muted volumeSoft", Component::softVolume, nullptr, soundKeys},
    {"outputs", kAny, outputsKey},
    {"mediaKeys accessibility", kAny, nullptr, trustKeys},
    {"apps", kAny, appsKey},
    {"playing", kAny, playingKey},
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
