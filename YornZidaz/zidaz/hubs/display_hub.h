#pragma once

// The displays in the hubs: brightness, mirroring, the main display and the
// arrangement, and the report keys "displays" and "mirroring".

#include "zidaz/hubs/action_table.h"

namespace zidaz::display_hub {

ActionOutcome brightnessSet(const ActionCall& call);
// The display changes re-apply the software dimming once they have settled, before the state is taken.
ActionOutcome displayMirror(const ActionCall& call);
ActionOutcome displayMain(const ActionCall& call);
ActionOutcome displayArrange(const ActionCall& call);

JSON mirroringKey(const Hub& hub);
JSON displaysKey(const Hub& hub);

}  // namespace zidaz::display_hub
