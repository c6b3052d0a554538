#include "zidaz/hubs/apps_hub.h"

#include "base/digits.h"
#include "base/encoding.h"
#include "controls/app_icons.h"
#include "controls/installed_apps.h"
#include "controls/media_control.h"
#include "controls/running_apps.h"
#include "controls/windows.h"
#include "platform/platform.h"

namespace zidaz::apps_hub {

namespace {

constexpr char kGone[] = "That app is no longer running.";

// Whether the app that was asked to quit is still there with a question for the user: its text
// for the user, else none. On the work queue, as the Accessibility calls may block.
std::optional<std::string> askingBeforeQuit(const Platform& platform, int32_t pid) {
  for (const RunningApplication& app : platform.workspace.runningApplications()) {
    if (app.pid != pid || app.terminated) continue;
    if (!appIsAsking(platform.accessibility, pid)) return std::nullopt;
    return app.name.value_or("That app") + " is asking something on the Mac before it quits. Answer it there.";
  }
  return std::nullopt;
}

}  // namespace

ActionOutcome appActivate(const ActionCall& call) {
  auto pid = call.body.valueAsProcessID();
  if (!pid || !activateApp(call.hub.platform.workspace, *pid)) return ActionOutcome::error(404, kGone);
  return ActionOutcome::state();
}

// An app may take a moment to quit, or stop to ask about unsaved work; the reply waits to tell which.
ActionOutcome appQuit(const ActionCall& call) {
  auto pid = call.body.valueAsProcessID();
  if (!pid) return ActionOutcome::error(400, "app.quit needs an app");
  if (auto refusal = terminateApp(call.hub.platform.workspace, *pid)) return ActionOutcome::error(400, *refusal);
  ActionOutcome outcome;
  outcome.repliesLater = [&hub = call.hub, pid = *pid](const HTTPServer::Reply& reply) {
    hub.work.asyncAfter(kQuitCheckDelay, [keep = hub.retain(), &hub, pid, reply] {
      std::optional<std::string> asking = askingBeforeQuit(hub.platform, pid);
      hub.main.async([keep, &hub, asking = std::move(asking), reply] { replyErrorOrState(hub, asking, reply); });
    });
  };
  return outcome;
}

void runningAppsKeys(const Hub& hub, JSONObject& report) {
  const auto running = hub.platform.workspace.sharedRunningApplications();
  const RegularApps regular = regularAppsIn(*running);
  report["apps"] = runningAppsList(regular);
  report["windows"] = Windows(hub.platform, hub.dispatcher).onScreenWindows(regular);
  report["playing"] = nowPlayingAmong(hub.platform, regular);
}

std::optional<HTTPResponse> icon(const RouteCall& call) {
  const Workspace& workspace = call.hub.platform.workspace;
  std::optional<Bytes> png;
  if (const std::string* text = queryValue(call.query, "pid"))
    if (auto pid = parseInteger<int32_t>(*text))
      if (auto image = workspace.applicationIcon(*pid)) png = iconPNG(*image);
  if (!png)
    if (const std::string* bundle = queryValue(call.query, "bundle")) png = appIconPNG(workspace, *bundle);
  if (!png) return HTTPResponse::error(404, "no icon");
  return HTTPResponse::json(200, {{"ok", true}, {"png", base64Encode(*png)}});
}

RouteWork installed(const RouteCall& call) {
  return [&platform = call.hub.platform]() -> RouteFinish {
    JSON apps = installedApps(platform.paths, platform.home);
    return [apps = std::move(apps)] { return HTTPResponse::json(200, {{"ok", true}, {"apps", apps}}); };
  };
}

}  // namespace zidaz::apps_hub
