#include "zidaz/hubs/scenes_hub.h"

#include "controls/scenes.h"
#include "controls/windows.h"
#include "platform/platform.h"

namespace zidaz::scenes_hub {

namespace {

constexpr char kLayoutGone[] = "That layout has been deleted.";
constexpr char kSetupGone[] = "That setup has been deleted, or the name was empty.";

// A refusal of the arguments, sent before any settling delay: nothing was tried.
ActionOutcome refuseAtOnce(std::string_view text) {
  ActionOutcome outcome;
  outcome.repliesLater = [response = HTTPResponse::error(400, text)](const HTTPServer::Reply& reply) { reply(response); };
  return outcome;
}

// Capture and bring back: a message that does not begin with "Brought back" is a refusal; one
// that does is a partial success, sent beside the state as "error".
ActionOutcome layoutReply(const std::optional<std::string>& message) {
  if (!message) return ActionOutcome::state();
  if (!message->starts_with("Brought back")) return ActionOutcome::error(400, *message);
  ActionOutcome outcome;
  outcome.besideState["error"] = *message;
  return outcome;
}

}  // namespace

std::optional<HTTPResponse> needsLayoutID(const RouteCall& call) {
  if (!queryValue(call.query, "id")) return HTTPResponse::error(404, kLayoutGone);
  return std::nullopt;
}

std::optional<HTTPResponse> plan(const RouteCall& call) {
  auto windows = call.hub.components.scenes->plan(*queryValue(call.query, "id"));
  if (!windows) return HTTPResponse::error(404, kLayoutGone);
  return HTTPResponse::json(200, {{"ok", true}, {"plan", std::move(*windows)}});
}

ActionOutcome sceneCreate(const ActionCall& call) {
  if (!call.body.plan) return ActionOutcome::error(400, "scene.create needs a plan");
  auto error = call.hub.components.scenes->create(call.body.text, *call.body.plan, call.body.name);
  return error ? ActionOutcome::error(400, *error) : ActionOutcome::state();
}

ActionOutcome sceneRename(const ActionCall& call) {
  if (!call.body.name) return ActionOutcome::error(400, call.body.id + " needs a scene");
  if (!call.hub.components.scenes->rename(*call.body.name, call.body.text)) return ActionOutcome::error(404, kSetupGone);
  return ActionOutcome::state();
}

ActionOutcome sceneDelete(const ActionCall& call) {
  if (!call.body.name) return ActionOutcome::error(400, call.body.id + " needs a scene");
  if (!call.hub.components.scenes->remove(*call.body.name)) return ActionOutcome::error(404, kSetupGone);
  return ActionOutcome::state();
}

ActionStep sceneSave(const ActionCall& call) {
  return DeferredWork([&hub = call.hub, name = call.body.text, id = call.body.name] {
    Windows windows(hub.platform, hub.dispatcher);
    return layoutReply(hub.components.scenes->capture(windows, hub.components.displays, name, id));
  });
}

ActionStep sceneApply(const ActionCall& call) {
  if (!call.body.name) return refuseAtOnce("scene.apply needs a scene");
  return DeferredWork([&hub = call.hub, id = *call.body.name] {
    Windows windows(hub.platform, hub.dispatcher);
    return layoutReply(hub.components.scenes->apply(windows, hub.components.displays, id));
  });
}

JSON scenesKey(const Hub& hub) { return hub.components.scenes->list(); }

}  // namespace zidaz::scenes_hub
