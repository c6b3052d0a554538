#include "controls/running_apps.h"

#include "base/text.h"

#include <algorithm>

namespace zidaz {

namespace {

std::optional<RunningApplication> runningApp(const Workspace& workspace, int32_t pid) {
  for (RunningApplication& app : workspace.runningApplications())
    if (app.pid == pid) return std::move(app);
  return std::nullopt;
}

bool isRegular(const RunningApplication& app) {
  return app.activationPolicy == RunningApplication::Policy::regular && !app.terminated;
}

}  // namespace

std::vector<RunningApplication> regularApps(const Workspace& workspace) {
  std::vector<RunningApplication> apps = workspace.runningApplications();
  std::erase_if(apps, [](const RunningApplication& app) { return !isRegular(app); });
  return apps;
}

RegularApps regularAppsIn(const std::vector<RunningApplication>& running) {
  RegularApps apps;
  apps.reserve(running.size());
  for (const RunningApplication& app : running)
    if (isRegular(app)) apps.push_back(&app);
  return apps;
}

JSON runningAppsList(const Workspace& workspace) {
  const auto running = workspace.sharedRunningApplications();
  return runningAppsList(regularAppsIn(*running));
}

JSON runningAppsList(const RegularApps& regular) {
  // Built for every state reply: the apps are ordered by reference, and each entry is filled in
  // place with its keys in their sorted order, so that each goes at the end of its object without
  // a search (an initializer list would copy every value once more).
  RegularApps order = regular;
  static const std::string kNoName;
  std::stable_sort(order.begin(), order.end(), [](const RunningApplication* a, const RunningApplication* b) {
    return localizedCaseInsensitiveLess(a->name ? *a->name : kNoName, b->name ? *b->name : kNoName);
  });
  JSON list = JSON::array();
  auto& entries = list.get_ref<JSON::array_t&>();
  entries.reserve(order.size());
  for (const RunningApplication* app : order) {
    auto& fields = entries.emplace_back(JSON::object()).get_ref<JSON::object_t&>();
    fields.emplace_hint(fields.end(), "active", app->active);
    if (app->bundleID) fields.emplace_hint(fields.end(), "bundle", *app->bundleID);
    fields.emplace_hint(fields.end(), "hidden", app->hidden);
    fields.emplace_hint(fields.end(), "name", app->name ? *app->name : "App");
    fields.emplace_hint(fields.end(), "pid", app->pid);
  }
  return list;
}

bool activateApp(Workspace& workspace, int32_t pid) {
  auto app = runningApp(workspace, pid);
  if (!app) return false;
  // Opening the bundle again brings the app forward as the Dock does, its windows and all; the
  // outcome is not awaited.
  if (app->bundleURL) {
    workspace.openApplication(*app->bundleURL, OpenConfiguration{}, nullptr);
    return true;
  }
  return workspace.activate(pid, true);
}

std::optional<std::string> terminateApp(Workspace& workspace, int32_t pid) {
  auto app = runningApp(workspace, pid);
  if (!app || app->terminated || app->activationPolicy != RunningApplication::Policy::regular)
    return "That app is no longer running.";
  if (app->bundleID == "com.apple.finder") return "The Finder app stays open.";
  if (!workspace.terminate(pid)) return "That app would not close.";
  return std::nullopt;
}

}  // namespace zidaz
