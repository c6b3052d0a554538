#pragma once

// The saved layouts in the hubs: GET "/v1/scene/plan", "scene.create", "scene.rename",
// "scene.delete", "scene.save", "scene.apply", and the report key "scenes".

#include "zidaz/hubs/action_table.h"
#include "zidaz/hubs/route_table.h"

namespace zidaz::scenes_hub {

std::optional<HTTPResponse> needsLayoutID(const RouteCall& call);
std::optional<HTTPResponse> plan(const RouteCall& call);

ActionOutcome sceneCreate(const ActionCall& call);
ActionOutcome sceneRename(const ActionCall& call);
ActionOutcome sceneDelete(const ActionCall& call);
// Capturing and bringing back run on the work queue; they wait for apps and hop to main.
ActionStep sceneSave(const ActionCall& call);
ActionStep sceneApply(const ActionCall& call);

JSON scenesKey(const Hub& hub);

}  // namespace zidaz::scenes_hub
