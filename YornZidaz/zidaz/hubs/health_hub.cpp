#include "zidaz/hubs/health_hub.h"

#include "cleanup/storage_scan.h"
#include "health/activity.h"
#include "health/health_history.h"
#include "health/health_services.h"
#include "health/simulators.h"
#include "health/system_fixes.h"
#include "platform/login_items.h"
#include "platform/platform.h"
#include "platform/user_defaults.h"
#include "zidaz/hubs/state_report.h"
#include "zidaz/mac_restart.h"

namespace zidaz::health_hub {

RouteWork mac(const RouteCall& call) {
  HealthServices& health = *call.hub.components.health;
  Platform& platform = call.hub.platform;
  JSON object = health.activitySnapshot();
  JSON vitals = health.vitals();
  return [&health, &platform, object = std::move(object), vitals = std::move(vitals)]() mutable -> RouteFinish {
    auto booted = health.bootedSimulators();
    JSON names = JSON::array();
    for (const auto& simulator : booted) names.push_back(simulator.first);
    object["simulatorNames"] = std::move(names);
    object["restart"] = platform.defaults.boolean("restart.allowed").value_or(false)
                            ? restartPermissionState(platform.appleEvents)
                            : std::string("off");
    object["opensAtLogin"] = platform.loginItems.mainAppStatus() == LoginItems::Status::enabled;
    JSON advice = health.advice(health.systemLoad(), vitals, object, booted);
    object["advice"] = std::move(advice);
    return [object = std::move(object)] { return HTTPResponse::json(200, {{"ok", true}, {"mac", object}}); };
  };
}

std::optional<HTTPResponse> history(const RouteCall& call) {
  return HTTPResponse::json(200, {{"ok", true}, {"history", call.hub.components.history->report()}});
}

// The terminate signal to a stoppable background group of the last activity snapshot.
ActionOutcome processStop(const ActionCall& call) {
  if (!call.body.name) return ActionOutcome::error(400, "process.stop needs a name");
  if (auto error = call.hub.components.activity->stopBackground(*call.body.name))
    return ActionOutcome::error(400, *error);
  return ActionOutcome::state();
}

namespace {

// The storage overview counts the broken simulators, so its report goes stale when they change.
void markStorageStale(const Hub& hub) {
  if (hub.components.storage) hub.components.storage->markStale();
}

// The reply of a simulator action: its keys, with the storage overview (which then starts counting
// afresh) when the agent has one.
ActionOutcome withStorage(const Hub& hub, JSON reply) {
  if (hub.components.storage) reply["storage"] = hub.components.storage->state(false, false);
  return ActionOutcome{HTTPResponse::json(200, reply)};
}

}  // namespace

// Erases every available, shut-down simulator.
ActionStep simErase(const ActionCall& call) {
  return DeferredWork([&simulators = *call.hub.components.simulators, &hub = call.hub] {
    Simulators::Erased erased = simulators.eraseAll();
    markStorageStale(hub);
    if (erased.error) return ActionOutcome::error(400, *erased.error);
    std::string note = "Erased " + std::to_string(erased.count) + " simulators";
    return withStorage(hub, {{"ok", true}, {"note", note}});
  });
}

// Removes the simulators whose runtime is gone.
ActionStep simPrune(const ActionCall& call) {
  return DeferredWork([&simulators = *call.hub.components.simulators, &hub = call.hub] {
    auto output = simulators.run({"simctl", "delete", "unavailable"}, 120);
    markStorageStale(hub);
    if (!output) return ActionOutcome::error(400, "The unusable simulators could not be removed.");
    return withStorage(hub, {{"ok", true}});
  });
}

// One simulator by its id in "name", or all of them.
ActionStep simShutDown(const ActionCall& call) {
  return DeferredWork([&simulators = *call.hub.components.simulators, id = call.body.name] {
    if (auto error = simulators.shutDown(id)) return ActionOutcome::error(400, *error);
    return ActionOutcome::state();
  });
}

// One of the desktop repairs, by name.
ActionStep fixRun(const ActionCall& call) {
  if (!call.body.name) return ActionOutcome::error(400, "fix.run needs a name");
  return DeferredWork([&platform = call.hub.platform, name = *call.body.name] {
    if (auto error = runFix(name, platform.tools, platform.paths)) return ActionOutcome::error(400, *error);
    return ActionOutcome::plainOK();
  });
}

JSON vitalsKey(const Hub& hub) { return hub.tip.vitalsWithTip(hub); }

}  // namespace zidaz::health_hub

namespace zidaz {

JSON HealthTip::vitalsWithTip(const Hub& hub) {
  JSON vitals = hub.components.health->vitals();
  refresh(hub, vitals);
  if (tip_ && vitals.is_object()) vitals["tip"] = *tip_;
  return vitals;
}

void HealthTip::refresh(const Hub& hub, const JSON& vitals) {
  if (vitals.is_object() && vitals.value("strain", JSON()) == "fine") {
    tip_.reset();
    return;
  }
  if (busy_) return;
  if (hub.dispatcher.clock().now() - tipAt_ <= kLifetime) return;
  busy_ = true;
  HealthServices& health = *hub.components.health;
  JSON activity = health.activitySnapshot();
  hub.work.async([keep = hub.retain(), this, &hub, &health, vitals, activity] {
    JSON findings = health.advice(health.systemLoad(), vitals, activity, health.bootedSimulators());
    std::optional<JSON> tip;
    if (findings.is_array() && !findings.empty()) {
      const JSON& first = findings.front();
      tip = JSON{{"title", first.is_object() && first.contains("title") && first["title"].is_string()
                               ? first["title"].get<std::string>()
                               : std::string()}};
      if (first.is_object() && first.contains("fixLabel")) (*tip)["fixLabel"] = first["fixLabel"];
    }
    hub.main.async([keep, this, &hub, tip] {
      tip_ = tip;
      tipAt_ = hub.dispatcher.clock().now();
      busy_ = false;
    });
  });
}

}  // namespace zidaz
