// The action dispatcher: POST "/v1/action" names its action in "id". Each row
// of the table names the action, the rule its arguments must meet, where its
// work runs, the settling delay before the reply, and the operation. Every
// accepted action replies exactly once, from main.

#include "base/notification_center.h"
#include "platform/application.h"
#include "platform/workspace.h"
#include "zidaz/action_body.h"
#include "zidaz/zidaz.h"

#include <algorithm>

namespace zidaz {

namespace {

using Reply = HTTPServer::Reply;

// Where an action's work runs before it replies.
enum class ActionQueue { main, work, global };

struct ActionCall {
  Zidaz& agent;
  const ActionBody& body;
  const Reply& reply;
};

struct ActionRow {
  const char* id;
  ActionQueue queue;
  double delay;  // seconds between the end of the work and the reply
  // Checks the arguments and runs the work; the result is the reply's error text, or none.
  std::optional<HTTPResponse> (*run)(const ActionCall&, Platform&, Zidaz::Components&);
};

constexpr const char* kSetupStepNotification = "vantrelShowSetupStep";

// "setup.ask": opens the setup assistant at the step the device asks for.
std::optional<HTTPResponse> setupAsk(const ActionCall& call, Platform& platform, Zidaz::Components& components) {
  static constexpr std::pair<const char*, const char*> kSteps[] = {
      {"accessibility", "control"}, {"input", "input"},   {"cleanup", "cleanup"}, {"media", "media"},
      {"sound", "sound"},           {"claude", "claude"}, {"restart", "restart"},
  };
  const auto& topic = call.body.name;
  auto step = std::find_if(std::begin(kSteps), std::end(kSteps),
                           [&](const auto& entry) { return topic && *topic == entry.first; });
  if (step != std::end(kSteps)) {
    if (components.notifications) components.notifications->post(kSetupStepNotification, step->second);
    return std::nullopt;
  }
  if (topic && *topic == "screens") return std::nullopt;
  if (topic && *topic == "fulldisk") {
    platform.application.activate();
    platform.workspace.openURL("x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");
    return std::nullopt;
  }
  return HTTPResponse::error(400, "setup.ask needs accessibility, input, cleanup, media, sound, restart, claude or fulldisk");
}

// Runs a row's work; a fault inside it still ends in a reply, so the device is never left waiting.
std::optional<HTTPResponse> runGuarded(const ActionRow& row, const ActionCall& call, Platform& platform,
                                       Zidaz::Components& components) {
  try {
    return row.run(call, platform, components);
  } catch (const std::exception&) {
    return HTTPResponse::error(400, "The Mac could not do that.");
  }
}

// Id, queue, settling delay, arguments and work.
const ActionRow kActions[] = {
    {"setup.ask", ActionQueue::main, 0, setupAsk},
};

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

  // A state reply reads the report at reply time, after the settling delay.
  auto finish = [self = shared_from_this(), reply, delay = row->delay](std::optional<HTTPResponse> refusal) {
    auto send = [self, reply, refusal = std::move(refusal)] {
      if (refusal) reply(*refusal);
      else self->replyWithState(reply);
    };
    if (delay > 0) self->dispatcher_.main().asyncAfter(delay, send);
    else send();
  };

  if (row->queue == ActionQueue::main) {
    finish(runGuarded(*row, ActionCall{*this, *body, reply}, platform_, components_));
    return;
  }
  // Deferred work holds the agent, the body and the reply until it has replied.
  Queue& queue = *background_;
  queue.async([self = shared_from_this(), row, body = *body, reply, finish] {
    auto refusal = runGuarded(*row, ActionCall{*self, body, reply}, self->platform_, self->components_);
    self->dispatcher_.main().async([finish, refusal] { finish(refusal); });
  });
}

}  // namespace zidaz
