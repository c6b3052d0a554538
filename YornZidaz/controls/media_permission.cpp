#include "controls/media_permission.h"

#include "controls/presentation_notes.h"
#include "platform/apple_events.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace zidaz {

namespace {

std::optional<std::vector<std::string>> storedList(const UserDefaults& defaults, const char* key) {
  auto value = defaults.value(key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> list;
  for (const JSON& item : *value)
    if (item.is_string()) list.push_back(item.get<std::string>());
  return list;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::optional<RunningApplication> runningWith(const Workspace& workspace, const std::string& bundleID) {
  for (RunningApplication& app : workspace.runningApplications())
    if (app.bundleID == bundleID && !app.terminated) return std::move(app);
  return std::nullopt;
}

// Opens the app hidden and in the background; true once the workspace reported it running. Then
// waits, within its own limit, for it to finish launching.
bool openForTheQuestion(Platform& platform, Dispatcher& dispatcher, const std::string& url,
                        const std::string& bundleID) {
  Clock& clock = dispatcher.clock();
  // The completion may come on any queue, also after the wait has given up.
  auto opened = std::make_shared<std::atomic<int>>(-1);
  platform.workspace.openApplication(url, {.activates = false, .hides = true, .addsToRecents = false},
                                     [opened](bool done) { opened->store(done ? 1 : 0); });
  const double start = clock.monotonic();
  while (opened->load() < 0 && clock.monotonic() - start < kMediaOpenWait) dispatcher.sleep(kMediaLaunchPoll);
  const double waited = clock.monotonic();
  while (clock.monotonic() - waited < kMediaLaunchWait) {
    auto app = runningWith(platform.workspace, bundleID);
    if (!app || app->finishedLaunching) break;
    dispatcher.sleep(kMediaLaunchPoll);
  }
  return opened->load() == 1;
}

}  // namespace

std::vector<std::string> installedMediaApps(const Workspace& workspace) {
  std::vector<std::string> installed;
  for (const char* player : mediaPlayers)
    if (workspace.applicationURL(player)) installed.emplace_back(player);
  for (const PresentationApp& app : presentationApps)
    if (workspace.applicationURL(app.bundleID)) installed.emplace_back(app.bundleID);
  return installed;
}

bool mediaPermissionDone(const Platform& platform) {
  const UserDefaults& defaults = platform.defaults;
  auto answered = defaults.value(kMediaAnsweredKey);
  if (!answered || !answered->is_boolean() || !answered->get<bool>()) return false;
  auto allowed = storedList(defaults, kMediaAllowedKey);
  if (!allowed || allowed->empty()) return false;
  const std::vector<std::string> asked =
      storedList(defaults, kMediaAskedKey).value_or(std::vector<std::string>(std::begin(mediaPlayers), std::end(mediaPlayers)));
  const std::vector<std::string> installed = installedMediaApps(platform.workspace);
  return std::all_of(installed.begin(), installed.end(), [&](const std::string& app) { return contains(asked, app); });
}

void askMediaPermission(Platform& platform, Dispatcher& dispatcher) {
  JSON allowed = JSON::array();
  for (const std::string& bundleID : installedMediaApps(platform.workspace)) {
    bool launched = false;
    if (!runningWith(platform.workspace, bundleID))
      if (auto url = platform.workspace.applicationURL(bundleID))
        launched = openForTheQuestion(platform, dispatcher, *url, bundleID);
    if (platform.appleEvents.askToAutomate(bundleID, "****", "****") == AppleEvents::kPermitted)
      allowed.push_back(bundleID);
    if (launched)
      if (auto app = runningWith(platform.workspace, bundleID)) platform.workspace.terminate(app->pid);
  }
  JSON asked = JSON::array();
  for (const std::string& bundleID : installedMediaApps(platform.workspace)) asked.push_back(bundleID);
  platform.defaults.set(kMediaAllowedKey, std::move(allowed));
  platform.defaults.set(kMediaAskedKey, std::move(asked));
  platform.defaults.set(kMediaAnsweredKey, true);
}

}  // namespace zidaz
