#include "zidaz/hubs/system_hub.h"

#include "platform/accessibility.h"
#include "platform/application.h"
#include "platform/host_names.h"
#include "platform/input_events.h"
#include "platform/platform.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"
#include "zidaz/hubs/state_report.h"
#include "zidaz/mac_restart.h"

#include <algorithm>
#include <iterator>

namespace zidaz::system_hub {

std::optional<HTTPResponse> screen(const RouteCall&) {
  return HTTPResponse::error(404, "Vantrel does not take pictures of the screen.");
}

std::optional<HTTPResponse> state(const RouteCall& call) { return stateReply(call.hub); }

std::optional<HTTPResponse> action(const RouteCall& call) {
  handleAction(call.hub, call.request.body, call.reply);
  return std::nullopt;
}

namespace {

// The user's switch, then loginwindow's consent; the event follows the reply.
ActionOutcome restartOrShutDown(const ActionCall& call, bool restart) {
  Platform& platform = call.hub.platform;
  if (!platform.defaults.boolean("restart.allowed").value_or(false))
    return ActionOutcome::error(
        403, restart ? "Restarting from the iPad/iPhone is turned off. On the Mac, choose Your iPad/iPhone Can \u203A "
                       "Restart This Mac in the Vantrel Zidaz menu."
                     : "Shutting down from the iPad/iPhone is turned off. On the Mac, choose Your iPad/iPhone Can "
                       "\u203A Restart This Mac in the Vantrel Zidaz menu.");
  if (restartPermissionState(platform.appleEvents) != "ready") {
    showSetupStep(call.hub, "restart");
    return ActionOutcome::error(
        403, restart ? "Restarting needs one more yes on the Mac. Vantrel Zidaz's setup is open there on that step."
                     : "Shutting down needs one more yes on the Mac. Vantrel Zidaz's setup is open there on that step.");
  }
  ActionOutcome outcome = ActionOutcome::plainOK();
  // The reply leaves before the Mac starts to go down; the event holds neither the agent nor the request.
  outcome.afterReply = [&events = platform.appleEvents, &main = call.hub.main, restart] {
    main.asyncAfter(1.5, [&events, restart] { sendLoginWindowEvent(events, restart); });
  };
  return outcome;
}

}  // namespace

ActionOutcome macRestart(const ActionCall& call) { return restartOrShutDown(call, true); }
ActionOutcome macShutDown(const ActionCall& call) { return restartOrShutDown(call, false); }

// The whole-screen screenshot chord, Command-Shift-3; macOS saves the picture.
ActionStep macScreenshot(const ActionCall& call) {
  return DeferredWork([&platform = call.hub.platform] {
    if (!platform.accessibility.isTrusted())
      return ActionOutcome::error(400, "Taking a screenshot needs Keyboard and window control for Vantrel Zidaz on the Mac.");
    constexpr uint16_t kKeyThree = 20;
    constexpr uint64_t kFlags = InputEvents::kCommandFlag | InputEvents::kShiftFlag;
    platform.inputEvents.postKey(kKeyThree, true, kFlags);
    platform.inputEvents.postKey(kKeyThree, false, kFlags);
    return ActionOutcome::plainOK();
  });
}

// Opens the setup assistant at the step the device asks for.
ActionOutcome setupAsk(const ActionCall& call) {
  static constexpr std::pair<const char*, const char*> kSteps[] = {
      {"accessibility", "control"}, {"input", "input"},   {"cleanup", "cleanup"}, {"media", "media"},
      {"sound", "sound"},           {"claude", "claude"}, {"restart", "restart"},
  };
  const auto& topic = call.body.name;
  auto step = std::find_if(std::begin(kSteps), std::end(kSteps),
                           [&](const auto& entry) { return topic && *topic == entry.first; });
  if (step != std::end(kSteps)) {
    showSetupStep(call.hub, step->second);
    return ActionOutcome::state();
  }
  if (topic && *topic == "screens") return ActionOutcome::state();
  if (topic && *topic == "fulldisk") {
    call.hub.platform.application.activate();
    call.hub.platform.workspace.openURL("x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");
    return ActionOutcome::state();
  }
  return ActionOutcome::error(400, "setup.ask needs accessibility, input, cleanup, media, sound, restart, claude or fulldisk");
}

JSON nameKey(const Hub& hub) { return hub.platform.hostNames.computerName().value_or("Mac"); }

JSON screenPicturesKey(const Hub&) { return "off"; }

JSON restartAllowedKey(const Hub& hub) { return hub.platform.defaults.boolean("restart.allowed").value_or(false); }

JSON announcedKey(const Hub& hub) { return hub.isAnnounced(); }

}  // namespace zidaz::system_hub
