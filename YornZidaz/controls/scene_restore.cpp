// Capturing the windows open now as a layout, and bringing a layout back. Both run on the work
// queue: every wait is the dispatcher's clocked sleep, every step that needs main (the window list,
// the workspace, the sound and the displays) a blocking hop, and the store's lock is taken only to
// read or change the list, never across either.

#include "controls/brightness.h"
#include "controls/display_list.h"
#include "controls/running_apps.h"
#include "controls/scenes.h"
#include "controls/sound_output.h"
#include "controls/windows.h"
#include "base/uuid.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>

namespace zidaz {

namespace {

constexpr char kSaveNeedsTrust[] =
    "Saving a setup needs Accessibility permission. On the Mac, choose Allow keyboard and window control in the "
    "Vantrel Zidaz menu.";
constexpr char kLockedForSaving[] = "The Mac is locked. Unlock it to save this setup.";
constexpr char kNothingToRemember[] = "There are no windows open to remember.";
constexpr char kLockedForBringingBack[] = "The Mac is locked. Unlock it to bring a setup back.";
constexpr char kSetupGone[] = "That setup has been deleted.";
constexpr char kNothingBroughtBack[] = "None of that setup's windows could be put back.";

constexpr int kTries = 24;
constexpr int kReopenTry = 4;
constexpr int kGiveUpOnMissingTry = 2;
constexpr double kTryPause = 0.3;
constexpr double kFullScreenPause = 1.4;
constexpr double kOffPoints = 40;
constexpr double kSecondSetPause = 0.08;
constexpr double kRaisePause = 0.06;
constexpr double kSettlePause = 0.7;
constexpr int kSettlePasses = 2;

struct Levels {
  std::optional<int> volume;
  bool muted = false;
  std::vector<SceneLevel> levels;
};

// Main. The sound now, and the brightness of each display that has one.
Levels snapshotLevels(Platform& platform, DisplayBrightness* brightness) {
  const VolumeReading reading = readOutputVolume(platform.appleEvents);
  Levels levels{reading.volume, reading.muted, {}};
  if (brightness)
    for (const DisplayInfo& display : displayList(platform.displays, *brightness))
      if (display.brightness) levels.levels.push_back({display.id, display.builtin, *display.brightness});
  return levels;
}

// Main. Opens, without bringing them forward, the layout's apps that do not run; the names of
// those the Mac does not have at all.
std::vector<std::string> relaunchMissing(Workspace& workspace, const std::vector<std::string>& bundles, const Scene& scene) {
  const std::vector<RunningApplication> running = workspace.runningApplications();
  std::vector<std::string> missing;
  for (const std::string& bundle : bundles) {
    const bool runs = std::any_of(running.begin(), running.end(), [&](const RunningApplication& app) {
      return !app.terminated && app.bundleID == bundle;
    });
    if (runs) continue;
    if (auto url = workspace.applicationURL(bundle)) {
      OpenConfiguration configuration;
      configuration.activates = false;
      workspace.openApplication(*url, configuration, nullptr);
      continue;
    }
    auto first = std::find_if(scene.windows.begin(), scene.windows.end(), [&](const SceneWindow& w) { return w.bundle == bundle; });
    missing.push_back(first->app);
  }
  return missing;
}

// Main. The first running app with the bundle id that has a Dock icon.
std::optional<int32_t> regularAppPid(const Workspace& workspace, const std::string& bundle) {
  for (const RunningApplication& app : regularApps(workspace))
    if (app.bundleID == bundle) return app.pid;
  return std::nullopt;
}

// Main. The saved sound, then each level on its display (the saved one, else one of the same kind).
void applyLevels(Platform& platform, DisplayBrightness* brightness, const Scene& scene) {
  if (scene.volume) setOutputVolume(platform.appleEvents, *scene.volume);
  if (scene.muted) setOutputMuted(platform.appleEvents, *scene.muted);
  if (!brightness) return;
  const std::vector<DisplayID> online = platform.displays.onlineDisplays();
  for (const SceneLevel& level : scene.levels) {
    std::optional<DisplayID> display;
    if (std::find(online.begin(), online.end(), level.display) != online.end()) display = level.display;
    else
      for (DisplayID candidate : online)
        if (platform.displays.isBuiltin(candidate) == level.builtin) {
          display = candidate;
          break;
        }
    // The built-in backlight, a monitor's DDC/CI brightness, else dimming: the results are not looked at.
    if (display) brightness->setBrightness(*display, level.brightness);
  }
}

bool isOff(const DisplayRect& frame, const DisplayRect& target) {
  return std::fabs(frame.x - target.x) > kOffPoints || std::fabs(frame.y - target.y) > kOffPoints ||
         std::fabs(frame.width - target.width) > kOffPoints || std::fabs(frame.height - target.height) > kOffPoints;
}

struct Raise {
  size_t position;
  AXElement window;
  int32_t pid;
};

}  // namespace

std::optional<std::string> Scenes::capture(Windows& windows, DisplayBrightness* brightness,
                                           const std::optional<std::string>& name, const std::optional<std::string>& id) {
  Platform& platform = windows.platform();
  if (!platform.accessibility.isTrusted()) return std::string(kSaveNeedsTrust);
  if (isScreenLocked(platform.windowServer)) return std::string(kLockedForSaving);

  const std::vector<WindowFrame> frames = windows.windowFrames();
  const std::vector<RunningApplication> running = platform.workspace.runningApplications();
  std::vector<SceneWindow> captured;
  for (const WindowFrame& entry : frames) {
    auto app = std::find_if(running.begin(), running.end(), [&](const RunningApplication& a) { return a.pid == entry.pid; });
    if (app == running.end() || !app->bundleID) continue;
    const DisplayRect bounds = displays_.bounds(entry.display);
    if (!(bounds.width > 0) || !(bounds.height > 0)) continue;
    // Nothing is clamped: a window reaching past its display keeps fractions below 0 or above 1.
    captured.push_back({*app->bundleID, app->name.value_or("App"), entry.display, displays_.isBuiltin(entry.display),
                        (entry.frame.x - bounds.x) / bounds.width, (entry.frame.y - bounds.y) / bounds.height,
                        entry.frame.width / bounds.width, entry.frame.height / bounds.height});
  }
  if (captured.empty()) return std::string(kNothingToRemember);

  Levels levels;
  windows.dispatcher().syncMain([&] { levels = snapshotLevels(platform, brightness); });

  std::lock_guard guard(lock_);
  if (id) {
    auto scene = std::find_if(all_.begin(), all_.end(), [&](const Scene& s) { return s.id == *id; });
    if (scene != all_.end()) {
      // The layout keeps its id and its name; a name passed along is not used.
      scene->windows = std::move(captured);
      scene->volume = levels.volume;
      scene->muted = levels.muted;
      scene->levels = std::move(levels.levels);
      save();
      return std::nullopt;
    }
  }
  if (all_.size() >= kMostLayouts) return std::string(kTooManySetups);
  Scene scene;
  scene.id = makeUUID();
  scene.name = layoutName(name, captured);
  scene.windows = std::move(captured);
  scene.volume = levels.volume;
  scene.muted = levels.muted;
  scene.levels = std::move(levels.levels);
  all_.push_back(std::move(scene));
  save();
  return std::nullopt;
}

std::optional<std::string> Scenes::apply(Windows& windows, DisplayBrightness* brightness, const std::string& id) {
  Platform& platform = windows.platform();
  Dispatcher& dispatcher = windows.dispatcher();
  if (!platform.accessibility.isTrusted()) return std::string(kMoveNeedsTrust);
  if (isScreenLocked(platform.windowServer)) return std::string(kLockedForBringingBack);

  std::optional<Scene> found;
  {
    std::lock_guard guard(lock_);
    auto scene = std::find_if(all_.begin(), all_.end(), [&](const Scene& s) { return s.id == id; });
    if (scene != all_.end()) found = *scene;
  }
  if (!found) return std::string(kSetupGone);
  const Scene& scene = *found;

  std::vector<std::string> bundles;
  for (const SceneWindow& window : scene.windows)
    if (std::find(bundles.begin(), bundles.end(), window.bundle) == bundles.end()) bundles.push_back(window.bundle);
  std::vector<std::string> missing;
  dispatcher.syncMain([&] { missing = relaunchMissing(platform.workspace, bundles, scene); });

  const std::vector<DisplayID> online = displays_.onlineDisplays();
  std::vector<std::pair<AXElement, DisplayRect>> placed;
  std::vector<Raise> raises;
  for (const std::string& bundle : bundles) {
    std::vector<size_t> saved;
    for (size_t position = 0; position < scene.windows.size(); ++position)
      if (scene.windows[position].bundle == bundle) saved.push_back(position);
    const bool isMissing =
        std::find(missing.begin(), missing.end(), scene.windows[saved.front()].app) != missing.end();

    std::optional<int32_t> pid;
    std::vector<AXElement> live;
    for (int attempt = 0; attempt < kTries; ++attempt) {
      dispatcher.syncMain([&] { pid = regularAppPid(platform.workspace, bundle); });
      if (pid) {
        auto [standard, leftFullScreen] = windows.standardWindows(*pid);
        live = std::move(standard);
        if (leftFullScreen) {
          dispatcher.sleep(kFullScreenPause);
          live = windows.movableWindows(*pid);
        }
      }
      if (!live.empty()) break;
      if (attempt == kReopenTry && pid) dispatcher.syncMain([&] { activateApp(platform.workspace, *pid); });
      if (attempt >= kGiveUpOnMissingTry && !pid && isMissing) break;
      dispatcher.sleep(kTryPause);
    }
    if (!pid) continue;

    for (size_t k = 0; k < saved.size() && k < live.size(); ++k) {
      auto target = scene.windows[saved[k]].frame(displays_, online);
      if (!target) continue;
      const AXElement& window = live[k];
      windows.setWindowPositionAndSize(window, *target);
      if (auto landed = windows.axFrame(window); landed && isOff(*landed, *target)) {
        dispatcher.sleep(kSecondSetPause);
        windows.setWindowPositionAndSize(window, *target);
      }
      placed.emplace_back(window, *target);
      raises.push_back({saved[k], window, *pid});
    }
  }

  // The window saved first is raised last, so it ends in front and its app active.
  std::sort(raises.begin(), raises.end(), [](const Raise& a, const Raise& b) { return a.position > b.position; });
  for (const Raise& raise : raises) {
    platform.accessibility.performAction(raise.window, "AXRaise");
    dispatcher.syncMain([&] { platform.workspace.activate(raise.pid, false); });
    dispatcher.sleep(kRaisePause);
  }

  for (int pass = 0; pass < kSettlePasses; ++pass) {
    dispatcher.sleep(kSettlePause);
    std::vector<const std::pair<AXElement, DisplayRect>*> off;
    for (const auto& entry : placed)
      if (auto frame = windows.axFrame(entry.first); frame && isOff(*frame, entry.second)) off.push_back(&entry);
    if (off.empty()) break;
    for (const auto* entry : off) windows.setWindowPositionAndSize(entry->first, entry->second);
  }

  dispatcher.syncMain([&] { applyLevels(platform, brightness, scene); });

  if (placed.empty()) return std::string(kNothingBroughtBack);
  if (missing.empty()) return std::nullopt;
  std::string names;
  for (size_t index = 0; index < missing.size(); ++index) names += (index ? " and " : "") + missing[index];
  return "Brought back, except " + names + ", which is no longer on this Mac.";
}

}  // namespace zidaz
