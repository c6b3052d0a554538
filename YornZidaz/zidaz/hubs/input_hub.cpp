#include "zidaz/hubs/input_hub.h"

#include "platform/platform.h"
#include "zidaz/input/input_performer.h"

namespace zidaz::input_hub {

namespace {

// The body's "events" when it is a list of objects.
std::optional<JSON> events(const HTTPRequest& request) {
  auto body = parseJSON(request.body);
  if (!body || !body->is_object()) return std::nullopt;
  auto list = body->find("events");
  if (list == body->end() || !list->is_array()) return std::nullopt;
  for (const JSON& event : *list)
    if (!event.is_object()) return std::nullopt;
  return std::move(*list);
}

}  // namespace

std::optional<HTTPResponse> needsEvents(const RouteCall& call) {
  if (!events(call.request)) return HTTPResponse::error(400, "input needs events");
  return std::nullopt;
}

std::optional<HTTPResponse> input(const RouteCall& call) {
  call.hub.components.input->perform(*events(call.request), [reply = call.reply](std::optional<std::string> error) {
    reply(error ? HTTPResponse::error(400, *error) : HTTPResponse::json(200, {{"ok", true}}));
  });
  return std::nullopt;
}

JSON inputKey(const Hub& hub) { return isInputAllowed(hub.platform.defaults); }

JSON inputPortKey(const Hub& hub) {
  auto port = hub.inputPort ? hub.inputPort() : std::nullopt;
  return port ? JSON(*port) : JSON(nullptr);
}

JSON inputPacketsKey(const Hub& hub) { return hub.inputPackets ? hub.inputPackets() : 0; }

JSON fastPressesKey(const Hub& hub) { return hub.inputPort && hub.inputPort().has_value(); }

}  // namespace zidaz::input_hub
