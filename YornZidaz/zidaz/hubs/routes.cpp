// The route table of verified requests and its dispatch loop. Every verified
// request has already counted its device as seen; exactly one row answers it.

#include "zidaz/hubs/route_table.h"

#include "base/digits.h"
#include "base/json.h"
#include "zidaz/hubs/apps_hub.h"
#include "zidaz/hubs/claude_hub.h"
#include "zidaz/hubs/cleanup_hub.h"
#include "zidaz/hubs/health_hub.h"
#include "zidaz/hubs/power_hub.h"
#include "zidaz/hubs/scenes_hub.h"
#include "zidaz/hubs/input_hub.h"
#include "zidaz/hubs/system_hub.h"
#include "zidaz/hubs/updates_hub.h"
#include "zidaz/hubs/windows_hub.h"


namespace zidaz {

namespace {

// Method, path, the component it needs, argument check, answer; the helper names the queue.
constexpr Route kRoutes[] = {
    workThenMain("GET", "/v1/session", Component::sessions, claude_hub::needsSessionID, claude_hub::session),
    onMain("GET", "/v1/icon", Component::none, anyArguments, apps_hub::icon),
    workThenMain("GET", "/v1/app/windows", Component::none, windows_hub::needsAppPID, windows_hub::appWindows),
    workThenMain("GET", "/v1/apps/installed", Component::none, anyArguments, apps_hub::installed),
    onMain("GET", "/v1/scene/plan", Component::scenes, scenes_hub::needsLayoutID, scenes_hub::plan),
    onMain("GET", "/v1/prompts", Component::none, anyArguments, claude_hub::prompts),
    workThenMain("GET", "/v1/mac", Component::health, anyArguments, health_hub::mac),
    onMain("GET", "/v1/storage", Component::storage, anyArguments, cleanup_hub::storage),
    onMain("GET", "/v1/history", Component::history, anyArguments, health_hub::history),
    workThenMain("GET", "/v1/shortcuts", Component::none, anyArguments, power_hub::shortcuts),
    onMain("GET", "/v1/cleanup", Component::cleanup, anyArguments, cleanup_hub::cleanup),
    onMain("GET", "/v1/updates", Component::updates, anyArguments, updates_hub::updates),
    onMain("GET", "/v1/spacemap", Component::spaceMap, anyArguments, cleanup_hub::spaceMap),
    onMain("GET", "/v1/screen", Component::none, anyArguments, system_hub::screen),
    onMain("POST", "/v1/input", Component::input, input_hub::needsEvents, input_hub::input),
    onMain("GET", "/v1/state", Component::none, anyArguments, system_hub::state),
    onMain("POST", "/v1/action", Component::none, anyArguments, system_hub::action),
};

// Runs the row's work on the work queue and builds the reply back on main; the agent is held until then.
void runOnWork(const Hub& hub, RouteWork work, const HTTPServer::Reply& reply) {
  hub.work.async([keep = hub.retain(), &main = hub.main, work = std::move(work), reply] {
    RouteFinish finish = work();
    main.async([keep, finish = std::move(finish), reply] { reply(finish()); });
  });
}

}  // namespace

std::optional<HTTPResponse> anyArguments(const RouteCall&) { return std::nullopt; }

const std::string* queryValue(const Query& query, const char* name) {
  auto it = query.find(name);
  return it == query.end() ? nullptr : &it->second;
}

std::span<const Route> routeTable() { return kRoutes; }

void answerRoute(const Hub& hub, const HTTPRequest& request, const std::string& route, const Query& query,
                 const HTTPServer::Reply& reply) {
  for (const Route& row : kRoutes) {
    if (request.method != row.method || route != row.path) continue;
    RouteCall call{hub, request, query, reply};
    if (auto refusal = row.check(call)) {
      reply(*refusal);
      return;
    }
    // A row whose component is not part of the agent answers as if it did not exist.
    if (!isPresent(hub.components, row.needs)) break;
    switch (row.queue) {
      case RouteQueue::main:
        if (auto answer = row.onMain(call)) reply(*answer);
        return;
      case RouteQueue::workThenMain:
        runOnWork(hub, row.onWork(call), reply);
        return;
    }
  }
  reply(HTTPResponse::error(404, "no such route"));
}

}  // namespace zidaz
