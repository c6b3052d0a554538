#pragma once

// The action table: POST "/v1/action" names its action in "id". Each row names
// the action, the component it needs, where its work runs, the settling delay
// before the reply, and the function that checks the arguments on main and
// then answers or hands its work to the row's queue. Every accepted action
// replies exactly once, from main.

#include "http/http_message.h"
#include "http/http_server.h"
#include "zidaz/hubs/action_body.h"
#include "zidaz/hubs/hub.h"

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace zidaz {

// Where an action's work runs before it replies.
enum class ActionQueue { main, work, global };

// How an action ends: a whole reply, or (without one) the state reply.
struct ActionOutcome {
  std::optional<HTTPResponse> reply;
  // Keys sent beside "state" in the state reply.
  JSON besideState = JSON::object();
  // Runs on main just before the state is taken for the state reply (after the settling delay).
  std::function<void()> beforeState;
  // Runs on main once the reply has been handed over.
  std::function<void()> afterReply;
  // Set when the action replies by itself later (exactly once, from main): it gets the reply
  // function in place of `reply`, and no settling delay applies.
  std::function<void(const HTTPServer::Reply&)> repliesLater;

  static ActionOutcome state() { return {}; }
  static ActionOutcome error(int status, std::string_view text) { return {HTTPResponse::error(status, text)}; }
  static ActionOutcome plainOK() { return {HTTPResponse::json(200, {{"ok", true}})}; }
};

// Work handed to the row's queue; it holds what it needs.
using DeferredWork = std::function<ActionOutcome()>;
// What a row of the work or global queue decides on main: an answer at once, or the work.
using ActionStep = std::variant<ActionOutcome, DeferredWork>;

struct ActionCall {
  const Hub& hub;
  const ActionBody& body;
};

// The settling delay between the end of the work and the reply, so the Mac shows the effect first.
struct Settling {
  double seconds = 0;
  bool refusalsToo = false;  // an error-or-state reply waits either way; otherwise only the state waits
};

struct ActionRow {
  using MainStart = ActionOutcome (*)(const ActionCall&);
  using QueuedStart = ActionStep (*)(const ActionCall&);

  const char* id;
  Component needs;
  ActionQueue queue;
  Settling settling;
  MainStart onMain = nullptr;     // queue main: the whole action runs on main
  QueuedStart queued = nullptr;   // queue work or global
};

constexpr ActionRow mainAction(const char* id, Component needs, Settling settling, ActionRow::MainStart start) {
  return {id, needs, ActionQueue::main, settling, start, nullptr};
}

constexpr ActionRow queuedAction(const char* id, Component needs, ActionQueue queue, Settling settling,
                                 ActionRow::QueuedStart start) {
  return {id, needs, queue, settling, nullptr, start};
}

std::span<const ActionRow> actionTable();

// POST "/v1/action": reads the body, checks the arguments, runs the action and replies once, from main.
void handleAction(const Hub& hub, const Bytes& body, const HTTPServer::Reply& reply);

// {"ok": true, "state": the state report}: the state reply, taken now.
HTTPResponse stateReply(const Hub& hub);
void replyWithState(const Hub& hub, const HTTPServer::Reply& reply);
// 400 with the error text when there is one, else the state reply.
void replyErrorOrState(const Hub& hub, const std::optional<std::string>& error, const HTTPServer::Reply& reply);

// Asks the application to show one step of its setup assistant.
void showSetupStep(const Hub& hub, const char* step);

}  // namespace zidaz
