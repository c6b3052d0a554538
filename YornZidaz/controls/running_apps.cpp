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
  std::vector<RunningApplication> apps = regularApps(workspace);
  std::stable_sort(apps.begin(), apps.end(), [](const RunningApplication& a, const RunningApplication& b) {
    return localizedCaseInsensitiveLess(a.name.value_or(""), b.name.value_or(""));
  });
  JSON list = JSON::array();
  for (const RunningApplication& app : apps) {
    JSON entry = {{"pid", app.pid}, {"name", app.name.value_or("App")}, {"active", app.active}, {"hidden", app.hidden}};
    if (app.bundleID) entry["bundle"] = *app.bundleID;
    list.push_back(std::move(entry));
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
