#pragma once

// The Mac's sound in the hubs: the output volume and mute (the device's own, or
// the software volume), the output device, the media keys, and the report keys
// of the sound and of the Accessibility trust the media keys need.

#include "zidaz/hubs/action_table.h"
#include "zidaz/hubs/state_report.h"

namespace zidaz::sound_hub {

ActionOutcome volumeSet(const ActionCall& call);
ActionOutcome volumeMute(const ActionCall& call);
ActionOutcome outputSet(const ActionCall& call);
ActionOutcome mediaPlayPause(const ActionCall& call);
ActionOutcome mediaNext(const ActionCall& call);
ActionOutcome mediaPrevious(const ActionCall& call);

// "volume", "muted" and, when the software volume stands in, "volumeSoft": from one reading.
void soundKeys(const Hub& hub, JSONObject& report);
JSON outputsKey(const Hub& hub);
// "mediaKeys" and "accessibility": one trust test.
void trustKeys(const Hub& hub, JSONObject& report);

}  // namespace zidaz::sound_hub
