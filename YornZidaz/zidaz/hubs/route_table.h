#pragma once

// The route table of verified requests: one row per method and path, naming
// the component the row needs, the queue its work runs on, the argument check
// and the answer. The dispatch loop reads every column: it answers 404 "no such
// route" itself when the component is absent, and runs the answer where the
// row says.

#include "http/http_message.h"
#include "http/http_server.h"
#include "zidaz/hubs/hub.h"

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace zidaz {

using Query = std::map<std::string, std::string>;

struct RouteCall {
  const Hub& hub;
  const HTTPRequest& request;
  const Query& query;
  // Only the action row hands the reply on; every other row returns its answer.
  const HTTPServer::Reply& reply;
};

// Where a row's answer runs: on main, or on main to gather what main holds and
// then on the work queue, with the reply built back on main.
enum class RouteQueue { main, workThenMain };

// Built on main from what the work queue produced.
using RouteFinish = std::function<HTTPResponse()>;
// Runs on the work queue.
using RouteWork = std::function<RouteFinish()>;

struct Route {
  using Check = std::optional<HTTPResponse> (*)(const RouteCall&);
  // The reply; none when the row has handed the reply function on.
  using MainAnswer = std::optional<HTTPResponse> (*)(const RouteCall&);
  // Takes what it needs on main and returns the work.
  using WorkAnswer = RouteWork (*)(const RouteCall&);

  const char* method;
  const char* path;
  Component needs;
  RouteQueue queue;
  // The arguments that need no component: a refusal, or none to go on.
  Check check;
  MainAnswer onMain = nullptr;
  WorkAnswer onWork = nullptr;
};

constexpr Route onMain(const char* method, const char* path, Component needs, Route::Check check,
                       Route::MainAnswer answer) {
  return {method, path, needs, RouteQueue::main, check, answer, nullptr};
}

constexpr Route workThenMain(const char* method, const char* path, Component needs, Route::Check check,
                             Route::WorkAnswer answer) {
  return {method, path, needs, RouteQueue::workThenMain, check, nullptr, answer};
}

// Every row, in the order they are matched.
std::span<const Route> routeTable();

// Answers one verified request through its row (main queue); exactly one reply.
void answerRoute(const Hub& hub, const HTTPRequest& request, const std::string& route, const Query& query,
                 const HTTPServer::Reply& reply);

std::optional<HTTPResponse> anyArguments(const RouteCall&);
const std::string* queryValue(const Query& query, const char* name);

}  // namespace zidaz
