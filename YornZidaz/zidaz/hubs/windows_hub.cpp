#include "zidaz/hubs/windows_hub.h"

#include "base/digits.h"
#include "controls/window_tidy.h"
#include "controls/windows.h"
#include "platform/platform.h"

#include <algorithm>

namespace zidaz::windows_hub {

namespace {

// A refusal of the arguments, sent before any settling delay: nothing was tried, so there is
// nothing for the Mac to show first.
ActionOutcome refuseAtOnce(std::string_view text) {
  ActionOutcome outcome;
  outcome.repliesLater = [response = HTTPResponse::error(400, text)](const HTTPServer::Reply& reply) { reply(response); };
  return outcome;
}

ActionOutcome errorOrState(const std::optional<std::string>& error) {
  return error ? ActionOutcome::error(400, *error) : ActionOutcome::state();
}

}  // namespace

std::optional<HTTPResponse> needsAppPID(const RouteCall& call) {
  const std::string* pid = queryValue(call.query, "pid");
  if (!pid || !parseInteger<int32_t>(*pid)) return HTTPResponse::error(400, "app windows needs an app");
  return std::nullopt;
}

RouteWork appWindows(const RouteCall& call) {
  const int32_t pid = *parseInteger<int32_t>(*queryValue(call.query, "pid"));
  return [&platform = call.hub.platform, &dispatcher = call.hub.dispatcher, pid]() -> RouteFinish {
    JSON windows = Windows(platform, dispatcher).appWindows(pid);
    return [windows = std::move(windows)] { return HTTPResponse::json(200, {{"ok", true}, {"windows", windows}}); };
  };
}

ActionStep windowPlace(const ActionCall& call) {
  const Hub& hub = call.hub;
  auto pid = call.body.valueAsProcessID();
  const bool zone = call.body.side && std::find(windowZones.begin(), windowZones.end(), *call.body.side) != windowZones.end();
  std::optional<DisplayRect> frame;
  if (pid && call.body.display && zone) frame = Windows(hub.platform, hub.dispatcher).zoneFrame(*call.body.display, *call.body.side);
  if (!frame) return refuseAtOnce("window.place needs an app, a screen and a zone");
  return DeferredWork([&hub, pid = *pid, window = call.body.window, frame = *frame] {
    return errorOrState(Windows(hub.platform, hub.dispatcher).moveWindow(pid, window, frame));
  });
}

ActionStep windowClose(const ActionCall& call) {
  const Hub& hub = call.hub;
  auto pid = call.body.valueAsProcessID();
  if (!pid || !call.body.window) return refuseAtOnce("window.close needs an app and a window");
  return DeferredWork([&hub, pid = *pid, window = *call.body.window] {
    return errorOrState(Windows(hub.platform, hub.dispatcher).closeWindow(pid, window));
  });
}

ActionStep windowsTidy(const ActionCall& call) {
  return DeferredWork([&hub = call.hub, display = call.body.display] {
    Windows windows(hub.platform, hub.dispatcher);
    return errorOrState(hub.components.tidy->tidyWindows(windows, display));
  });
}

ActionStep windowsPutBack(const ActionCall& call) {
  return DeferredWork([&hub = call.hub] {
    Windows windows(hub.platform, hub.dispatcher);
    return errorOrState(hub.components.tidy->putWindowsBack(windows));
  });
}

JSON lockedKey(const Hub& hub) { return isScreenLocked(hub.platform.windowServer); }

JSON tidiedKey(const Hub& hub) { return hub.components.tidy->canPutWindowsBack(); }

}  // namespace zidaz::windows_hub
