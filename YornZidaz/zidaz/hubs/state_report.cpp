// The state report: what the paired device shows of the Mac right now, built
// key by key from the components that are part of the agent.

#include "claude/claude_sessions.h"
#include "health/health_services.h"
#include "platform/platform.h"
#include "platform/user_defaults.h"
#include "zidaz/zidaz.h"

#include <filesystem>

namespace zidaz {

namespace {

constexpr double kTipLifetime = 30;

JSON actionList(const std::vector<CustomAction>& actions) {
  JSON list = JSON::array();
  for (const auto& action : actions) {
    JSON item = {{"id", action.id}, {"title", action.title}, {"kind", action.kind}};
    // The command of a shell action never leaves the Mac.
    if (action.kind != "shell") item["command"] = action.command;
    if (action.icon) item["icon"] = *action.icon;
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace

JSONObject Zidaz::stateReport() {
  JSONObject report = JSONObject::object();
  report["name"] = macName();
  if (components_.sessions) report["sessions"] = components_.sessions->list();
  if (components_.health) {
    JSON vitals = components_.health->vitals();
    refreshTip(vitals);
    if (tip_ && vitals.is_object()) vitals["tip"] = *tip_;
    report["vitals"] = std::move(vitals);
  }
  // Trackpad and typing are on unless the user switched them off.
  report["input"] = platform_.defaults.boolean("input.allowed").value_or(true);
  report["inputPort"] = nullptr;  // no input channel
  report["inputPackets"] = 0;
  report["fastPresses"] = false;
  report["screenPictures"] = "off";
  report["prompts"] = prompts_->pendingList();
  report["hookInstalled"] = prompts_->hook().isInstalled();
  std::error_code ignored;
  report["claudeCode"] = std::filesystem::exists(std::filesystem::symlink_status(platform_.home / ".claude", ignored));
  report["restartAllowed"] = platform_.defaults.boolean("restart.allowed").value_or(false);
  report["announced"] = server_ && server_->isAnnounced();
  report["actions"] = actionList(config_.actions);
  return report;
}

void Zidaz::refreshTip(const JSON& vitals) {
  if (vitals.is_object() && vitals.value("strain", JSON()) == "fine") {
    tip_.reset();
    return;
  }
  if (tipBusy_) return;
  if (dispatcher_.clock().now() - tipAt_ <= kTipLifetime) return;
  tipBusy_ = true;
  HealthServices& health = *components_.health;
  JSON activity = health.activitySnapshot();
  background_->async([self = shared_from_this(), &health, vitals, activity] {
    JSON findings = health.advice(health.systemLoad(), vitals, activity, health.bootedSimulators());
    std::optional<JSON> tip;
    if (findings.is_array() && !findings.empty()) {
      const JSON& first = findings.front();
      tip = JSON{{"title", first.is_object() && first.contains("title") && first["title"].is_string()
                               ? first["title"].get<std::string>()
                               : std::string()}};
      if (first.is_object() && first.contains("fixLabel")) (*tip)["fixLabel"] = first["fixLabel"];
    }
    self->dispatcher_.main().async([self, tip] {
      self->tip_ = tip;
      self->tipAt_ = self->dispatcher_.clock().now();
      self->tipBusy_ = false;
    });
  });
}

}  // namespace zidaz
