#include "zidaz/hubs/custom_actions_hub.h"

#include "platform/platform.h"
#include "zidaz/config_store.h"
#include "zidaz/custom_actions.h"

namespace zidaz::custom_actions_hub {

ActionOutcome actionsSave(const ActionCall& call) {
  if (!call.body.actions) return ActionOutcome::error(400, "actions.save needs actions");
  ConfigStore& store = call.hub.config;
  // A change that did not reach config.json would be lost at the next launch: say so instead of showing it.
  if (!store.saveActions(savedCustomActions(store.actions(), *call.body.actions)))
    return ActionOutcome::error(400, "The Mac could not save your actions. Nothing was changed.");
  return ActionOutcome::state();
}

ActionStep actionRun(const ActionCall& call) {
  const CustomAction* found = call.body.name ? findCustomAction(call.hub.config.actions(), *call.body.name) : nullptr;
  if (!found) return ActionOutcome::error(404, "no action with that name on this Mac");
  return DeferredWork([action = *found, &platform = call.hub.platform] {
    CustomActionRun run = runCustomAction(action, platform.tools, platform.paths);
    ActionOutcome outcome;
    outcome.besideState = {{"ok", run.succeeded}, {"output", run.output}};
    return outcome;
  });
}

JSON actionsKey(const Hub& hub) {
  JSON list = JSON::array();
  for (const auto& action : hub.config.actions()) {
    JSON item = {{"id", action.id}, {"title", action.title}, {"kind", action.kind}};
    // The command of a shell action never leaves the Mac.
    if (action.kind != "shell") item["command"] = action.command;
    if (action.icon) item["icon"] = *action.icon;
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace zidaz::custom_actions_hub
