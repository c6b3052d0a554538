#pragma once

// The Mac itself in the hubs: the state, the action intake, restart, shut
// down, the screenshot, the setup assistant's steps, and the report keys of
// the Mac's name, the restart switch and the announcement.

#include "zidaz/hubs/action_table.h"
#include "zidaz/hubs/route_table.h"

namespace zidaz::system_hub {

// GET "/v1/screen": always 404.
std::optional<HTTPResponse> screen(const RouteCall& call);
// GET "/v1/state".
std::optional<HTTPResponse> state(const RouteCall& call);
// POST "/v1/action": the action table replies itself.
std::optional<HTTPResponse> action(const RouteCall& call);

ActionOutcome macRestart(const ActionCall& call);
ActionOutcome macShutDown(const ActionCall& call);
ActionStep macScreenshot(const ActionCall& call);
ActionOutcome setupAsk(const ActionCall& call);

JSON nameKey(const Hub& hub);
JSON screenPicturesKey(const Hub& hub);
JSON restartAllowedKey(const Hub& hub);
JSON announcedKey(const Hub& hub);

}  // namespace zidaz::system_hub
