#pragma once

// Media playback in the hubs: skipping ten seconds, full screen for the
// playing video, and the presentation notes (the report key "playing" is read
// with the running apps, in apps_hub).

#include "zidaz/hubs/action_table.h"

namespace zidaz::media_hub {

// Both reply by themselves once the key was pressed (or the script ran), through the error-or-state reply.
ActionOutcome mediaSkipForward(const ActionCall& call);
ActionOutcome mediaSkipBack(const ActionCall& call);
ActionOutcome mediaFullScreen(const ActionCall& call);

// On the work queue, as the slide app's answer may take a while; replies 200 with the notes as they are.
ActionStep presentNotes(const ActionCall& call);

}  // namespace zidaz::media_hub
