// The action dispatcher: POST "/v1/action" names its action in "id". Each row
// of the table names the action, where its work runs, the settling delay before
// the reply, and the function that checks the arguments on main and then either
// answers at once or hands its work to the row's queue. Every accepted action
// replies exactly once, from main.

#include "base/log.h"
#include "base/notification_center.h"
#include "health/activity.h"
#include "health/simulators.h"
#include "health/system_fixes.h"
#include "platform/accessibility.h"
#include "platform/application.h"
#include "platform/input_events.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"
#include "zidaz/hubs/action_body.h"
#include "zidaz/custom_actions.h"
#include "zidaz/mac_restart.h"
#include "zidaz/zidaz.h"

#include <algorithm>
#include <variant>

namespace zidaz {

namespace {

// Where an action's work runs before it replies.
enum class ActionQueue { main, work, global };

// How an action ends: a whole reply, or (without one) the state reply.
struct ActionOutcome {
  std::optional<HTTPResponse> reply;
  // Keys sent beside "state" in the state reply.
  JSON besideState = JSON::object();
  // Runs on main once the reply has been handed over.
  std::function<void()> afterReply;

  static ActionOutcome state() { return {}; }
  static ActionOutcome error(int status, std::string_view text) { return {HTTPResponse::error(status, text)}; }
  static ActionOutcome plainOK() { return {HTTPResponse::json(200, {{"ok", true}})}; }
};

// Work handed to the row's queue; it holds what it needs.
using DeferredWork = std::function<ActionOutcome()>;
using ActionStep = std::variant<ActionOutcome, DeferredWork>;

struct ActionCall {
  Zidaz& agent;
  const ActionBody& body;
};

// The settling delay between the end of the work and the reply, so the Mac shows the effect first.
struct Settling {
  double seconds = 0;
  bool refusalsToo = false;  // an error-or-state reply waits either way; otherwise only the state waits
};

struct ActionRow {
  const char* id;
  ActionQueue queue;
  Settling settling;
  ActionStep (*start)(const ActionCall&);
};

constexpr const char* kSetupStepNotification = "vantrelShowSetupStep";

void showSetupStep(Zidaz& agent, const char* step) {
  if (agent.components().notifications) agent.components().notifications->post(kSetupStepNotification, step);
}

// "setup.ask": opens the setup assistant at the step the device asks for.
ActionStep setupAsk(const ActionCall& call) {
  static constexpr std::pair<const char*, const char*> kSteps[] = {
      {"accessibility", "control"}, {"input", "input"},   {"cleanup", "cleanup"}, {"media", "media"},
      {"sound", "sound"},           {"claude", "claude"}, {"restart", "restart"},
  };
  const auto& topic = call.body.name;
  auto step = std::find_if(std::begin(kSteps), std::end(kSteps),
                           [&](const auto& entry) { return topic && *topic == entry.first; });
  if (step != std::end(kSteps)) {
    showSetupStep(call.agent, step->second);
    return ActionOutcome::state();
  }
  if (topic && *topic == "screens") return ActionOutcome::state();
  if (topic && *topic == "fulldisk") {
    call.agent.platform().application.activate();
    call.agent.platform().workspace.openURL("x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");
    return ActionOutcome::state();
  }
  return ActionOutcome::error(400, "setup.ask needs accessibility, input, cleanup, media, sound, restart, claude or fulldisk");
}

// "actions.save": the device's list replaces the stored one, shell commands kept from the Mac.
ActionStep actionsSave(const ActionCall& call) {
  if (!call.body.actions) return ActionOutcome::error(400, "actions.save needs actions");
  ZidazConfig changed = call.agent.config();
  changed.actions = savedCustomActions(changed.actions, *call.body.actions);
  // A change that did not reach config.json would be lost at the next launch: say so instead of showing it.
  if (!changed.save(call.agent.platform().supportFolder()))
    return ActionOutcome::error(400, "The Mac could not save your actions. Nothing was changed.");
  // Only the list changes: the HTTP queue reads the port and the hook token meanwhile.
  call.agent.config().actions = std::move(changed.actions);
  return ActionOutcome::state();
}

// "action.run": one child process on a global queue; the reply tells whether it worked and what it printed.
ActionStep actionRun(const ActionCall& call) {
  const CustomAction* found = call.body.name ? findCustomAction(call.agent.config().actions, *call.body.name) : nullptr;
  if (!found) return ActionOutcome::error(404, "no action with that name on this Mac");
  Platform& platform = call.agent.platform();
  return DeferredWork([action = *found, &platform] {
    CustomActionRun run = runCustomAction(action, platform.tools, platform.paths);
    ActionOutcome outcome;
    outcome.besideState = {{"ok", run.succeeded}, {"output", run.output}};
    return outcome;
  });
}

// "mac.restart" and "mac.shutdown": the user's switch, then loginwindow's consent; the event follows the reply.
ActionOutcome restartOrShutDown(const ActionCall& call, bool restart) {
  Platform& platform = call.agent.platform();
  if (!platform.defaults.boolean("restart.allowed").value_or(false))
    return ActionOutcome::error(
        403, restart ? "Restarting from the iPad/iPhone is turned off. On the Mac, choose Your iPad/iPhone Can \u203A "
                       "Restart This Mac in the Vantrel Zidaz menu."
                     : "Shutting down from the iPad/iPhone is turned off. On the Mac, choose Your iPad/iPhone Can "
                       "\u203A Restart This Mac in the Vantrel Zidaz menu.");
  if (restartPermissionState(platform.appleEvents) != "ready") {
    showSetupStep(call.agent, "restart");
    return ActionOutcome::error(
        403, restart ? "Restarting needs one more yes on the Mac. Vantrel Zidaz's setup is open there on that step."
                     : "Shutting down needs one more yes on the Mac. Vantrel Zidaz's setup is open there on that step.");
  }
  ActionOutcome outcome = ActionOutcome::plainOK();
  // The reply leaves before the Mac starts to go down; the event holds neither the agent nor the request.
  outcome.afterReply = [&events = platform.appleEvents, &main = call.agent.dispatcher().main(), restart] {
    main.asyncAfter(1.5, [&events, restart] { sendLoginWindowEvent(events, restart); });
  };
  return outcome;
}

ActionStep macRestart(const ActionCall& call) { return restartOrShutDown(call, true); }
ActionStep macShutDown(const ActionCall& call) { return restartOrShutDown(call, false); }

// "mac.screenshot": the whole-screen screenshot chord, Command-Shift-3; macOS saves the picture.
ActionStep macScreenshot(const ActionCall& call) {
  Platform& platform = call.agent.platform();
  return DeferredWork([&platform] {
    if (!platform.accessibility.isTrusted())
      return ActionOutcome::error(400, "Taking a screenshot needs Keyboard and window control for Vantrel Zidaz on the Mac.");
    constexpr uint16_t kKeyThree = 20;
    constexpr uint64_t kFlags = InputEvents::kCommandFlag | InputEvents::kShiftFlag;
    platform.inputEvents.postKey(kKeyThree, true, kFlags);
    platform.inputEvents.postKey(kKeyThree, false, kFlags);
    return ActionOutcome::plainOK();
  });
}

constexpr const char* kPromptGone = "That question has already been answered or has timed out.";

// "prompt.hold": the device needs longer; the prompt waits up to 60 s more, within its limit.
ActionStep promptHold(const ActionCall& call) {
  if (!call.body.name || !call.agent.prompts().hold(*call.body.name)) return ActionOutcome::error(404, kPromptGone);
  return ActionOutcome::state();
}

// "prompt.answer": 2 gives the prompt back to the Mac, 0 denies, any other value allows.
ActionStep promptAnswer(const ActionCall& call) {
  if (!call.body.name || !call.body.value) return ActionOutcome::error(400, "prompt.answer needs a prompt and a value");
  const int64_t value = *call.body.value;
  PromptCenter& prompts = call.agent.prompts();
  bool found = false;
  if (value == 2) {
    found = prompts.pass(*call.body.name);
  } else {
    // Values outside the three the device sends still allow, as they always have; the log shows a device that sends them.
    if (value != 0 && value != 1) {
      std::string line = "prompt.answer value ";
      line += std::to_string(value);
      line += " taken as allow";
      logLine(line);
    }
    found = prompts.answer(*call.body.name, value != 0, call.body.answers);
  }
  if (!found) return ActionOutcome::error(404, kPromptGone);
  return ActionOutcome::state();
}

// An agent built without the component answers as if the action did not exist.
ActionOutcome notPartOfTheAgent() { return ActionOutcome::error(404, "unknown action"); }

// "process.stop": the terminate signal to a stoppable background group of the last activity snapshot.
ActionStep processStop(const ActionCall& call) {
  Activity* activity = call.agent.components().activity;
  if (!activity) return notPartOfTheAgent();
  if (!call.body.name) return ActionOutcome::error(400, "process.stop needs a name");
  if (auto error = activity->stopBackground(*call.body.name)) return ActionOutcome::error(400, *error);
  return ActionOutcome::state();
}

// The storage overview counts the broken simulators, so its report goes stale when they change.
// Known debt: the storage overview is not part of the agent yet, so there is nothing to mark, and the
// simulator replies carry no "storage" report.
void markStorageStale(Zidaz&) {}

// "sim.erase": erases every available, shut-down simulator.
ActionStep simErase(const ActionCall& call) {
  Simulators* simulators = call.agent.components().simulators;
  if (!simulators) return notPartOfTheAgent();
  return DeferredWork([simulators, &agent = call.agent] {
    Simulators::Erased erased = simulators->eraseAll();
    markStorageStale(agent);
    if (erased.error) return ActionOutcome::error(400, *erased.error);
    std::string note = "Erased ";
    note += std::to_string(erased.count);
    note += " simulators";
    return ActionOutcome{HTTPResponse::json(200, {{"ok", true}, {"note", note}})};
  });
}

// "sim.prune": removes the simulators whose runtime is gone.
ActionStep simPrune(const ActionCall& call) {
  Simulators* simulators = call.agent.components().simulators;
  if (!simulators) return notPartOfTheAgent();
  return DeferredWork([simulators, &agent = call.agent] {
    auto output = simulators->run({"simctl", "delete", "unavailable"}, 120);
    markStorageStale(agent);
    if (!output) return ActionOutcome::error(400, "The unusable simulators could not be removed.");
    return ActionOutcome::plainOK();
  });
}

// "sim.shutdown": one simulator by its id in "name", or all of them.
ActionStep simShutDown(const ActionCall& call) {
  Simulators* simulators = call.agent.components().simulators;
  if (!simulators) return notPartOfTheAgent();
  return DeferredWork([simulators, id = call.body.name] {
    if (auto error = simulators->shutDown(id)) return ActionOutcome::error(400, *error);
    return ActionOutcome::state();
  });
}

// "fix.run": one of the desktop repairs, by name.
ActionStep fixRun(const ActionCall& call) {
  if (!call.body.name) return ActionOutcome::error(400, "fix.run needs a name");
  Platform& platform = call.agent.platform();
  return DeferredWork([&platform, name = *call.body.name] {
    if (auto error = runFix(name, platform.tools, platform.paths)) return ActionOutcome::error(400, *error);
    return ActionOutcome::plainOK();
  });
}

// Id, queue, settling delay, arguments and work.
const ActionRow kActions[] = {
    {"mac.restart", ActionQueue::main, {}, macRestart},
    {"mac.shutdown", ActionQueue::main, {}, macShutDown},
    {"mac.screenshot", ActionQueue::work, {}, macScreenshot},
    {"setup.ask", ActionQueue::main, {}, setupAsk},
    {"actions.save", ActionQueue::main, {}, actionsSave},
    {"action.run", ActionQueue::global, {}, actionRun},
    {"prompt.hold", ActionQueue::main, {}, promptHold},
    {"prompt.answer", ActionQueue::main, {}, promptAnswer},
    {"process.stop", ActionQueue::main, {0.6}, processStop},
    {"sim.erase", ActionQueue::work, {}, simErase},
    {"sim.prune", ActionQueue::work, {}, simPrune},
    {"sim.shutdown", ActionQueue::work, {0.5, true}, simShutDown},
    {"fix.run", ActionQueue::work, {}, fixRun},
};

// A fault inside an action still ends in a reply, so the device is never left waiting.
template <typename Work>
ActionStep guarded(Work&& work) {
  try {
    return work();
  } catch (const std::exception&) {
    return ActionOutcome::error(400, "The Mac could not do that.");
  }
}

}  // namespace

void Zidaz::replyWithState(const HTTPServer::Reply& reply) {
  reply(HTTPResponse::json(200, {{"ok", true}, {"state", stateReport()}}));
}

void Zidaz::replyErrorOrState(const std::optional<std::string>& error, const HTTPServer::Reply& reply) {
  if (error) reply(HTTPResponse::error(400, *error));
  else replyWithState(reply);
}

void Zidaz::handleAction(const Bytes& bytes, const HTTPServer::Reply& reply) {
  auto body = ActionBody::read(bytes);
  if (!body) {
    reply(HTTPResponse::error(400, "missing action id"));
    return;
  }
  const ActionRow* row = std::find_if(std::begin(kActions), std::end(kActions),
                                      [&](const ActionRow& candidate) { return body->id == candidate.id; });
  if (row == std::end(kActions)) {
    reply(HTTPResponse::error(404, "unknown action"));
    return;
  }

  // On main, after the settling delay: the reply (a state reply reads the report now), then what follows it.
  auto finish = [self = shared_from_this(), reply, settling = row->settling](ActionOutcome outcome) {
    const bool waits = settling.seconds > 0 && (!outcome.reply || settling.refusalsToo);
    auto send = [self, reply, outcome = std::move(outcome)] {
      if (outcome.reply) {
        reply(*outcome.reply);
      } else {
        JSONObject object = outcome.besideState;
        if (!object.contains("ok")) object["ok"] = true;
        object["state"] = self->stateReport();
        reply(HTTPResponse::json(200, object));
      }
      if (outcome.afterReply) outcome.afterReply();
    };
    if (waits) self->dispatcher_.main().asyncAfter(settling.seconds, send);
    else send();
  };

  ActionStep step = guarded([&] { return row->start(ActionCall{*this, *body}); });
  if (auto* outcome = std::get_if<ActionOutcome>(&step)) {
    finish(std::move(*outcome));
    return;
  }
  // Deferred work holds the agent and the reply until it has replied.
  Queue& queue = row->queue == ActionQueue::global ? *global_ : *background_;
  queue.async([self = shared_from_this(), work = std::get<DeferredWork>(std::move(step)), finish] {
    ActionStep done = guarded([&] { return work(); });
    self->dispatcher_.main().async([finish, outcome = std::get<ActionOutcome>(std::move(done))]() mutable {
      finish(std::move(outcome));
    });
  });
}

}  // namespace zidaz
