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

}  // namespace

std::vector<RunningApplication> regularApps(const Workspace& workspace) {
  std::vector<RunningApplication> apps = workspace.runningApplications();
  std::erase_if(apps, [](const RunningApplication& app) {
    return app.activationPolicy != RunningApplication::Policy::regular || app.terminated;
  });
  return apps;
}

JSON runningAppsList(const Workspace& workspace) {
  const std::vector<RunningApplication> apps = regularApps(workspace);
  // Built for every state reply: the apps are ordered by reference, and each entry is filled in
  // place (an initializer list would copy every value once more).
  std::vector<const RunningApplication*> order;
  order.reserve(apps.size());
  for (const RunningApplication& app : apps) order.push_back(&app);
  static const std::string kNoName;
  std::stable_sort(order.begin(), order.end(), [](const RunningApplication* a, const RunningApplication* b) {
    return localizedCaseInsensitiveLess(a->name ? *a->name : kNoName, b->name ? *b->name : kNoName);
  });
  JSON list = JSON::array();
  list.get_ref<JSON::array_t&>().reserve(order.size());
  for (const RunningApplication* app : order) {
    JSON& entry = list.emplace_back(JSON::object());
    entry["pid"] = app->pid;
    entry["name"] = app->name.value_or("App");
    entry["active"] = app->active;
    entry["hidden"] = app->hidden;
    if (app->bundleID) entry["bundle"] = *app->bundleID;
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
