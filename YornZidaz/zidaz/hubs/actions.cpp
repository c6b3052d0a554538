// The action table and its dispatch loop.

#include "zidaz/hubs/action_table.h"

#include "base/log.h"
#include "base/notification_center.h"
#include "zidaz/hubs/apps_hub.h"
#include "zidaz/hubs/claude_hub.h"
#include "zidaz/hubs/cleanup_hub.h"
#include "zidaz/hubs/custom_actions_hub.h"
#include "zidaz/hubs/display_hub.h"
#include "zidaz/hubs/health_hub.h"
#include "zidaz/hubs/media_hub.h"
#include "zidaz/hubs/power_hub.h"
#include "zidaz/hubs/scenes_hub.h"
#include "zidaz/hubs/sound_hub.h"
#include "zidaz/hubs/state_report.h"
#include "zidaz/hubs/system_hub.h"
#include "zidaz/hubs/updates_hub.h"
#include "zidaz/hubs/windows_hub.h"

#include <algorithm>
#include <exception>
#include <typeinfo>

namespace zidaz {

namespace {

constexpr Component kAny = Component::none;

// Id, the component it needs, the queue (in the helper's name or column), settling delay, start.
constexpr ActionRow kActions[] = {
    mainAction("mac.restart", kAny, {}, system_hub::macRestart),
    mainAction("mac.shutdown", kAny, {}, system_hub::macShutDown),
    queuedAction("mac.screenshot", kAny, ActionQueue::work, {}, system_hub::macScreenshot),
    mainAction("setup.ask", kAny, {}, system_hub::setupAsk),
    mainAction("awake.set", Component::power, {}, power_hub::awakeSet),
    mainAction("sleep.timer", Component::power, {}, power_hub::sleepTimer),
    mainAction("mac.lock", kAny, {}, power_hub::macLock),
    mainAction("actions.save", kAny, {}, custom_actions_hub::actionsSave),
    queuedAction("action.run", kAny, ActionQueue::global, {}, custom_actions_hub::actionRun),
    mainAction("prompt.hold", kAny, {}, claude_hub::promptHold),
    mainAction("prompt.answer", kAny, {}, claude_hub::promptAnswer),
    mainAction("session.focus", Component::sessions, {}, claude_hub::sessionFocus),
    queuedAction("session.reply", Component::sessionReplies, ActionQueue::work, {}, claude_hub::sessionReply),
    mainAction("process.stop", Component::activity, {0.6}, health_hub::processStop),
    queuedAction("sim.erase", Component::simulators, ActionQueue::work, {}, health_hub::simErase),
    queuedAction("sim.prune", Component::simulators, ActionQueue::work, {}, health_hub::simPrune),
    queuedAction("sim.shutdown", Component::simulators, ActionQueue::work, {0.5, true}, health_hub::simShutDown),
    queuedAction("storage.clear", Component::storage, ActionQueue::work, {}, cleanup_hub::storageClear),
    queuedAction("trash.empty", Component::storage, ActionQueue::work, {}, cleanup_hub::trashEmpty),
    queuedAction("cleanup.trash", Component::cleanup, ActionQueue::work, {}, cleanup_hub::cleanupTrash),
    queuedAction("cleanup.zidaz", Component::cleanup, ActionQueue::work, {}, cleanup_hub::cleanupZidaz),
    queuedAction("fix.run", kAny, ActionQueue::work, {}, health_hub::fixRun),
    mainAction("updates.open", Component::updates, {}, updates_hub::updatesOpen),
    mainAction("brightness.set", Component::displays, {}, display_hub::brightnessSet),
    mainAction("display.mirror", Component::displays, {0.6}, display_hub::displayMirror),
    mainAction("display.main", Component::displays, {0.6}, display_hub::displayMain),
    mainAction("display.arrange", Component::displays, {0.6}, display_hub::displayArrange),
    mainAction("volume.set", Component::softVolume, {}, sound_hub::volumeSet),
    mainAction("volume.mute", Component::softVolume, {}, sound_hub::volumeMute),
    mainAction("output.set", kAny, {0.3}, sound_hub::outputSet),
    mainAction("media.playpause", kAny, {}, sound_hub::mediaPlayPause),
    mainAction("media.next", kAny, {}, sound_hub::mediaNext),
    mainAction("media.previous", kAny, {}, sound_hub::mediaPrevious),
    mainAction("app.activate", kAny, {0.3}, apps_hub::appActivate),
    mainAction("app.quit", kAny, {}, apps_hub::appQuit),
    queuedAction("window.place", kAny, ActionQueue::work, {0.35, true}, windows_hub::windowPlace),
    queuedAction("window.close", kAny, ActionQueue::work, {0.4, true}, windows_hub::windowClose),
    queuedAction("windows.tidy", Component::tidy, ActionQueue::work, {0.4, true}, windows_hub::windowsTidy),
    queuedAction("windows.putback", Component::tidy, ActionQueue::work, {0.4, true}, windows_hub::windowsPutBack),
    mainAction("scene.create", Component::scenes, {}, scenes_hub::sceneCreate),
    queuedAction("scene.save", Component::scenes, ActionQueue::work, {0.4, true}, scenes_hub::sceneSave),
    queuedAction("scene.apply", Component::scenes, ActionQueue::work, {0.4, true}, scenes_hub::sceneApply),
    mainAction("scene.delete", Component::scenes, {}, scenes_hub::sceneDelete),
    mainAction("scene.rename", Component::scenes, {}, scenes_hub::sceneRename),
    mainAction("media.skipforward", kAny, {}, media_hub::mediaSkipForward),
    mainAction("media.skipback", kAny, {}, media_hub::mediaSkipBack),
    mainAction("media.fullscreen", kAny, {}, media_hub::mediaFullScreen),
    queuedAction("present.notes", kAny, ActionQueue::work, {}, media_hub::presentNotes),
};

// A fault inside an action still ends in a reply, so the device is never left waiting; the log names it.
template <typename Work>
auto guarded(const char* id, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& error) {
    logLine(std::string("action ") + id + " failed: " + error.what());
  } catch (...) {
    logLine(std::string("action ") + id + " failed with an unknown exception");
  }
  return ActionOutcome::error(400, "The Mac could not do that.");
}

// On main, after the settling delay: the reply (a state reply reads the report now), then what follows it.
void finish(const Hub& hub, const HTTPServer::Reply& reply, Settling settling, ActionOutcome outcome) {
  if (outcome.repliesLater) {
    outcome.repliesLater(reply);
    return;
  }
  const bool waits = settling.seconds > 0 && (!outcome.reply || settling.refusalsToo);
  auto send = [&hub, reply, outcome = std::move(outcome)] {
    if (outcome.reply) {
      reply(*outcome.reply);
    } else {
      if (outcome.beforeState) outcome.beforeState();
      JSONObject object = outcome.besideState;
      if (!object.contains("ok")) object["ok"] = true;
      object["state"] = stateReport(hub);
      reply(HTTPResponse::json(200, object));
    }
    if (outcome.afterReply) outcome.afterReply();
  };
  if (waits) hub.main.asyncAfter(settling.seconds, [keep = hub.retain(), send = std::move(send)] { send(); });
  else send();
}

}  // namespace

std::span<const ActionRow> actionTable() { return kActions; }

void handleAction(const Hub& hub, const Bytes& bytes, const HTTPServer::Reply& reply) {
  auto body = ActionBody::read(bytes);
  if (!body) {
    reply(HTTPResponse::error(400, "missing action id"));
    return;
  }
  const ActionRow* row = std::find_if(std::begin(kActions), std::end(kActions),
                                      [&](const ActionRow& candidate) { return body->id == candidate.id; });
  // An action whose component is not part of the agent answers as if it did not exist.
  if (row == std::end(kActions) || !isPresent(hub.components, row->needs)) {
    reply(HTTPResponse::error(404, "unknown action"));
    return;
  }
  const ActionCall call{hub, *body};
  if (row->queue == ActionQueue::main) {
    finish(hub, reply, row->settling, guarded(row->id, [&] { return row->onMain(call); }));
    return;
  }
  ActionStep step = guarded(row->id, [&]() -> ActionStep { return row->queued(call); });
  if (auto* outcome = std::get_if<ActionOutcome>(&step)) {
    finish(hub, reply, row->settling, std::move(*outcome));
    return;
  }
  // Deferred work holds the agent and the reply until it has replied.
  Queue& queue = row->queue == ActionQueue::global ? hub.global : hub.work;
  queue.async([keep = hub.retain(), &hub, row, work = std::get<DeferredWork>(std::move(step)), reply] {
    ActionOutcome outcome = guarded(row->id, work);
    hub.main.async([keep, &hub, row, reply, outcome = std::move(outcome)]() mutable {
      finish(hub, reply, row->settling, std::move(outcome));
    });
  });
}

HTTPResponse stateReply(const Hub& hub) { return HTTPResponse::json(200, {{"ok", true}, {"state", stateReport(hub)}}); }

void replyWithState(const Hub& hub, const HTTPServer::Reply& reply) { reply(stateReply(hub)); }

void replyErrorOrState(const Hub& hub, const std::optional<std::string>& error, const HTTPServer::Reply& reply) {
  if (error) reply(HTTPResponse::error(400, *error));
  else replyWithState(hub, reply);
}

void showSetupStep(const Hub& hub, const char* step) {
  if (hub.components.notifications) hub.components.notifications->post(kShowSetupStepNotification, step);
}

}  // namespace zidaz
