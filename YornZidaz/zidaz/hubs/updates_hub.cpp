#include "zidaz/hubs/updates_hub.h"

#include "health/app_updates.h"

namespace zidaz::updates_hub {

std::optional<HTTPResponse> updates(const RouteCall& call) {
  const std::string* rescan = queryValue(call.query, "rescan");
  JSON reply = call.hub.components.updates->status(rescan && *rescan == "1");
  return HTTPResponse::json(200, {{"ok", true}, {"updates", std::move(reply)}});
}

ActionOutcome updatesOpen(const ActionCall& call) {
  if (!call.body.name) return ActionOutcome::error(400, "updates.open needs a name");
  if (auto problem = call.hub.components.updates->open(*call.body.name)) return ActionOutcome::error(400, *problem);
  return ActionOutcome::plainOK();
}

}  // namespace zidaz::updates_hub
