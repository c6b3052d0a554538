// The route table of verified requests. Every verified request first counts its
// device as seen; then exactly one row answers it. A row whose component is not
// part of the agent yet still checks the arguments that need no component, then
// answers 404 "no such route".

#include "base/text.h"
#include "claude/claude_sessions.h"
#include "health/health_history.h"
#include "health/health_services.h"
#include "platform/login_items.h"
#include "platform/user_defaults.h"
#include "zidaz/mac_restart.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <charconv>

namespace zidaz {

namespace {

using Reply = HTTPServer::Reply;
using Query = Zidaz::Query;

// Where a route's work runs: on main, or on the work queue and then on main for the reply.
enum class RouteQueue { main, workThenMain };

struct RouteCall {
  Zidaz& agent;
  const HTTPRequest& request;
  const Query& query;
  const Reply& reply;
};

struct Route {
  const char* method;
  const char* path;
  RouteQueue queue;
  // The arguments that need no component: a refusal, or none to go on.
  std::optional<HTTPResponse> (*check)(const RouteCall&);
  // The work and the reply; none while the component that does the work is not part of the agent.
  void (*answer)(const RouteCall&);
};

const std::string* queryValue(const Query& query, const char* name) {
  auto it = query.find(name);
  return it == query.end() ? nullptr : &it->second;
}

// A signed 32-bit decimal integer with an optional leading sign.
std::optional<int32_t> int32Text(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars reads a "-" of its own, which would let "+-1" through as -1.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<HTTPResponse> anything(const RouteCall&) { return std::nullopt; }

std::optional<HTTPResponse> needsSessionID(const RouteCall& call) {
  if (!queryValue(call.query, "id")) return HTTPResponse::error(400, "session needs an id");
  return std::nullopt;
}

std::optional<HTTPResponse> needsAppPID(const RouteCall& call) {
  const std::string* pid = queryValue(call.query, "pid");
  if (!pid || !int32Text(*pid)) return HTTPResponse::error(400, "app windows needs an app");
  return std::nullopt;
}

std::optional<HTTPResponse> needsLayoutID(const RouteCall& call) {
  if (!queryValue(call.query, "id")) return HTTPResponse::error(404, "That layout has been deleted.");
  return std::nullopt;
}

std::optional<HTTPResponse> needsEvents(const RouteCall& call) {
  auto body = parseJSON(call.request.body);
  bool events = body && body->is_object() && body->contains("events") && (*body)["events"].is_array();
  if (events)
    for (const auto& event : (*body)["events"])
      if (!event.is_object()) events = false;
  if (!events) return HTTPResponse::error(400, "input needs events");
  return std::nullopt;
}

void screen(const RouteCall& call) {
  call.reply(HTTPResponse::error(404, "Vantrel does not take pictures of the screen."));
}

void state(const RouteCall& call) { call.reply(HTTPResponse::json(200, {{"ok", true}, {"state", call.agent.stateReport()}})); }

void action(const RouteCall& call) { call.agent.handleAction(call.request.body, call.reply); }

// An agent built without the health history answers as if the route did not exist.
void history(const RouteCall& call) {
  HealthHistory* history = call.agent.components().history;
  if (!history) {
    call.reply(HTTPResponse::error(404, "no such route"));
    return;
  }
  call.reply(HTTPResponse::json(200, {{"ok", true}, {"history", history->report()}}));
}

// The held Claude Code prompts and, when the session monitor is part of the agent, the session summaries.
void prompts(const RouteCall& call) {
  JSONObject answer = {{"ok", true}, {"prompts", call.agent.prompts().pendingList()}};
  if (ClaudeSessions* sessions = call.agent.components().sessions) answer["sessions"] = sessions->summaries();
  call.reply(HTTPResponse::json(200, answer));
}

// A session's detail comes from its transcript on the work queue; back on main
// it is joined with the prompts held for that session.
void session(const RouteCall& call) {
  ClaudeSessions* sessions = call.agent.components().sessions;
  if (!sessions) {
    call.reply(HTTPResponse::error(404, "no such route"));
    return;
  }
  call.agent.background().async(
      [self = call.agent.shared_from_this(), reply = call.reply, sessions, id = call.query.at("id")] {
        std::optional<JSONObject> detail = sessions->detail(id);
        self->dispatcher().main().async([self, reply, id, detail = std::move(detail)]() mutable {
          // Prompts of an ended session may still be held; the session is gone all the same.
          if (!detail) {
            reply(HTTPResponse::error(404, "That session has ended."));
            return;
          }
          JSON held = JSON::array();
          for (const JSON& prompt : self->prompts().pendingList())
            if (stringField(prompt, "sessionId") == id) held.push_back(prompt);
          (*detail)["prompts"] = std::move(held);
          reply(HTTPResponse::json(200, {{"ok", true}, {"session", std::move(*detail)}}));
        });
      });
}

// The Mac object: what runs and what it costs, taken on main; then, on the work
// queue, the booted simulators, whether the device may restart the Mac, whether
// the agent opens at login and the check-up's advice; the reply from main.
void mac(const RouteCall& call) {
  HealthServices* health = call.agent.components().health;
  if (!health) {
    call.reply(HTTPResponse::error(404, "no such route"));
    return;
  }
  JSON object = health->activitySnapshot();
  JSON vitals = health->vitals();
  Platform& platform = call.agent.platform();
  call.agent.background().async([self = call.agent.shared_from_this(), reply = call.reply, health, &platform,
                                 object = std::move(object), vitals = std::move(vitals)]() mutable {
    auto booted = health->bootedSimulators();
    JSON names = JSON::array();
    for (const auto& simulator : booted) names.push_back(simulator.first);
    object["simulatorNames"] = std::move(names);
    object["restart"] = platform.defaults.boolean("restart.allowed").value_or(false)
                            ? restartPermissionState(platform.appleEvents)
                            : std::string("off");
    object["opensAtLogin"] = platform.loginItems.mainAppStatus() == LoginItems::Status::enabled;
    JSON advice = health->advice(health->systemLoad(), vitals, object, booted);
    object["advice"] = std::move(advice);
    self->dispatcher().main().async([reply, object = std::move(object)] {
      reply(HTTPResponse::json(200, {{"ok", true}, {"mac", object}}));
    });
  });
}

// Method, path, queue, argument check, answer.
const Route kRoutes[] = {
    {"GET", "/v1/session", RouteQueue::workThenMain, needsSessionID, session},
    {"GET", "/v1/icon", RouteQueue::main, anything, nullptr},
    {"GET", "/v1/app/windows", RouteQueue::workThenMain, needsAppPID, nullptr},
    {"GET", "/v1/apps/installed", RouteQueue::workThenMain, anything, nullptr},
    {"GET", "/v1/scene/plan", RouteQueue::main, needsLayoutID, nullptr},
    {"GET", "/v1/prompts", RouteQueue::main, anything, prompts},
    {"GET", "/v1/mac", RouteQueue::workThenMain, anything, mac},
    {"GET", "/v1/storage", RouteQueue::main, anything, nullptr},
    {"GET", "/v1/history", RouteQueue::main, anything, history},
    {"GET", "/v1/shortcuts", RouteQueue::workThenMain, anything, nullptr},
    {"GET", "/v1/cleanup", RouteQueue::main, anything, nullptr},
    {"GET", "/v1/updates", RouteQueue::main, anything, nullptr},
    {"GET", "/v1/spacemap", RouteQueue::main, anything, nullptr},
    {"GET", "/v1/screen", RouteQueue::main, anything, screen},
    {"POST", "/v1/input", RouteQueue::main, needsEvents, nullptr},
    {"GET", "/v1/state", RouteQueue::main, anything, state},
    {"POST", "/v1/action", RouteQueue::main, anything, action},
};

}  // namespace

void Zidaz::handleAuthenticated(const HTTPRequest& request, const std::string& route, const Query& query,
                                const HTTPServer::Reply& reply) {
  const double now = dispatcher_.clock().now();
  // Whatever the route, the device counts as seen: first by the prompt centre, so
  // that Claude Code prompts wait for it, then by name.
  prompts_->setLastSeenByDevice(now);
  const std::string* header = request.header("x-yorn-device");
  std::string device = characterPrefix(header ? *header : std::string("An iPad/iPhone"), 60);
  devices_[device] = now;
  desk_.heard(device);

  for (const Route& row : kRoutes) {
    if (request.method != row.method || route != row.path) continue;
    RouteCall call{*this, request, query, reply};
    if (auto refusal = row.check(call)) {
      reply(*refusal);
      return;
    }
    if (!row.answer) break;
    row.answer(call);
    return;
  }
  reply(HTTPResponse::error(404, "no such route"));
}

}  // namespace zidaz
