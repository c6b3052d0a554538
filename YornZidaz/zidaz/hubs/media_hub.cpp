#include "zidaz/hubs/media_hub.h"

#include "controls/media_control.h"
#include "controls/presentation_notes.h"
#include "controls/windows.h"
#include "platform/accessibility.h"
#include "platform/platform.h"

namespace zidaz::media_hub {

namespace {

using MediaWork = void (*)(const MediaContext&, std::optional<int32_t> pid, MediaReply);

// The trust and lock checks, then the work, which replies itself on main.
ActionOutcome guardedMedia(const ActionCall& call, const char* untrusted, const char* locked, MediaWork work) {
  if (!call.hub.platform.accessibility.isTrusted()) return ActionOutcome::error(400, untrusted);
  if (isScreenLocked(call.hub.platform.windowServer)) return ActionOutcome::error(400, locked);
  ActionOutcome outcome;
  outcome.repliesLater = [&hub = call.hub, pid = call.body.valueAsProcessID(), work](const HTTPServer::Reply& reply) {
    MediaContext context{hub.platform, hub.main, [&hub] { showSetupStep(hub, "media"); }};
    work(context, pid, [&hub, keep = hub.retain(), reply](const std::optional<std::string>& error) {
      replyErrorOrState(hub, error, reply);
    });
  };
  return outcome;
}

constexpr char kSkipUntrusted[] =
    "Skipping needs Accessibility permission. On the Mac, choose Allow keyboard and window control in the Vantrel "
    "Zidaz menu.";
constexpr char kSkipLocked[] = "The Mac is locked. Unlock it to skip.";

}  // namespace

ActionOutcome mediaSkipForward(const ActionCall& call) {
  return guardedMedia(call, kSkipUntrusted, kSkipLocked, [](const MediaContext& context, std::optional<int32_t> pid, MediaReply reply) {
    skipMedia(context, true, pid, std::move(reply));
  });
}

ActionOutcome mediaSkipBack(const ActionCall& call) {
  return guardedMedia(call, kSkipUntrusted, kSkipLocked, [](const MediaContext& context, std::optional<int32_t> pid, MediaReply reply) {
    skipMedia(context, false, pid, std::move(reply));
  });
}

ActionOutcome mediaFullScreen(const ActionCall& call) {
  return guardedMedia(
      call,
      "Full screen needs Accessibility permission. On the Mac, choose Allow keyboard and window control in the "
      "Vantrel Zidaz menu.",
      "The Mac is locked. Unlock it to use Full screen.",
      [](const MediaContext& context, std::optional<int32_t> pid, MediaReply reply) {
        toggleMediaFullScreen(context, pid, std::move(reply));
      });
}

ActionStep presentNotes(const ActionCall& call) {
  return DeferredWork([&hub = call.hub] {
    JSON notes = presentationNotes(hub.platform, hub.browsers, [&hub] {
      hub.main.async([keep = hub.retain(), &hub] { showSetupStep(hub, "media"); });
    });
    return ActionOutcome{HTTPResponse::json(200, notes)};
  });
}

}  // namespace zidaz::media_hub
