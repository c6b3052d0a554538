#include "app/install_location.h"

#include "base/log.h"
#include "base/property_list.h"
#include "cleanup/disk_access.h"
#include "cleanup/trash_move.h"
#include "platform/alerts.h"
#include "platform/accessibility.h"
#include "platform/application.h"
#include "platform/login_items.h"
#include "platform/path_map.h"
#include "platform/tool_runner.h"
#include "platform/user_defaults.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace zidaz {

std::string checkInstallLocation(std::string_view bundlePath, std::string_view home) {
  if (!bundlePath.ends_with(".app")) return "fine";
  if (bundlePath.find("/AppTranslocation/") != std::string_view::npos || bundlePath.starts_with("/Volumes/"))
    return "move";
  auto under = [&](std::string_view folder) {
    return bundlePath.starts_with(home) && bundlePath.substr(home.size()).starts_with(folder);
  };
  if (under("/Downloads/") || under("/Desktop/")) return "move";
  return "fine";
}

std::string ownBundleIdentifier(const Application& application) {
  return application.infoString("CFBundleIdentifier").value_or(kAgentBundleIdentifier);
}

std::vector<std::string> knownBundleIdentifiers(const Application& application) {
  return {ownBundleIdentifier(application), kEarlierBundleIdentifier};
}

std::vector<RunningApplication> runningCopies(const Workspace& workspace, const std::vector<std::string>& identifiers) {
  const std::vector<RunningApplication> running = workspace.runningApplications();
  std::vector<RunningApplication> copies;
  for (const auto& identifier : identifiers)
    for (const auto& app : running)
      if (app.bundleID == identifier) copies.push_back(app);
  return copies;
}

namespace {

constexpr char kMoveMessage[] = "Move Vantrel Zidaz to your Applications folder?";
constexpr char kMoveInformative[] =
    "It is running from the download, which will not stay put. In Applications it can open by itself when you log "
    "in, and your iPad/iPhone will keep finding this Mac.";
constexpr char kMoveFailedMessage[] = "Vantrel Zidaz could not move itself";
constexpr char kMoveFailedInformative[] =
    "Drag Vantrel Zidaz into your Applications folder yourself, then open it from there.";

std::optional<std::string> bundleIdentifierAt(const std::filesystem::path& bundle) {
  auto info = readPropertyList(bundle / "Contents/Info.plist");
  if (!info || !info->is_object()) return std::nullopt;
  return stringField(*info, "CFBundleIdentifier");
}

bool isThere(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

}  // namespace

InstallMover::InstallMover(Platform& platform, const Clock& clock, std::function<void(double seconds)> runFor)
    : platform_(platform), clock_(clock), runFor_(std::move(runFor)) {}

bool InstallMover::offerMoveToApplications() {
  if (checkInstallLocation(platform_.application.bundlePath(), platform_.home.string()) != "move") return true;
  platform_.application.activate();
  platform_.alerts.show({kMoveMessage, kMoveInformative, {"Move to Applications", "Quit"}},
                        [this](size_t button) { answerOffer(button); });
  return false;
}

void InstallMover::answerOffer(size_t button) {
  if (button == 0) {
    auto moved = moveToApplications(platform_.application.bundlePath());
    if (moved) {
      platform_.application.relaunch(moved.value());
    } else {
      // The alert's answer changes nothing: the app quits whichever way it goes.
      platform_.alerts.show({kMoveFailedMessage, std::string(kMoveFailedInformative) + "\n\n" + moved.error(), {"OK"}},
                            nullptr);
    }
  }
  platform_.application.terminate();
}

std::filesystem::path InstallMover::onThisMachine(const std::string& macPath) const {
  const std::string home = platform_.home.string();
  if (macPath == home || macPath.starts_with(home + "/")) return macPath;
  return platform_.paths.system(macPath);
}

void InstallMover::quitOtherCopies() {
  std::vector<int32_t> asked;
  for (const auto& copy : runningCopies(platform_.workspace, knownBundleIdentifiers(platform_.application))) {
    if (copy.pid == ::getpid() || copy.terminated) continue;
    platform_.workspace.terminate(copy.pid);
    asked.push_back(copy.pid);
  }
  const double deadline = clock_.monotonic() + kQuitWaitSeconds;
  auto stillRunning = [&] {
    const auto running = platform_.workspace.runningApplications();
    return std::any_of(asked.begin(), asked.end(), [&](int32_t pid) {
      return std::any_of(running.begin(), running.end(),
                         [&](const RunningApplication& app) { return app.pid == pid && !app.terminated; });
    });
  };
  // A copy that refuses to quit is left running.
  while (stillRunning() && clock_.monotonic() < deadline) runFor_(kQuitSliceSeconds);
}

Result<std::string> InstallMover::moveToApplications(const std::string& source) {
  std::string folder = "/Applications";
  if (::access(onThisMachine(folder).c_str(), W_OK) != 0) {
    folder = (platform_.home / "Applications").string();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return Failure("The folder " + folder + " could not be made: " + error.message() + ".");
  }
  const std::string target = folder + "/" + kBundleName;
  const std::filesystem::path targetHere = onThisMachine(target);

  quitOtherCopies();

  const DiskAccess access(platform_, clock_);
  if (isThere(targetHere)) {
    auto trashed = moveToTrash(platform_, access, targetHere.string());
    if (!trashed) return Failure(trashed.error());
  }
  const auto known = knownBundleIdentifiers(platform_.application);
  for (const char* name : kEarlierBundleNames) {
    const std::filesystem::path earlier = onThisMachine(folder + "/" + name);
    auto identifier = bundleIdentifierAt(earlier);
    if (!identifier || std::find(known.begin(), known.end(), *identifier) == known.end()) continue;
    // An earlier copy that cannot be trashed stays; the move goes on.
    if (auto trashed = moveToTrash(platform_, access, earlier.string()); !trashed) logLine(trashed.error());
  }

  std::error_code error;
  std::filesystem::copy(onThisMachine(source), targetHere,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                        error);
  if (error) {
    // No half-copied app stays in Applications.
    std::error_code ignored;
    std::filesystem::remove_all(targetHere, ignored);
    return Failure("The app could not be copied to " + target + ": " + error.message() + ".");
  }
  return Result<std::string>::success(target);
}

std::optional<std::string> setOpenAtLogin(Platform& platform, bool on) {
  platform.defaults.set(kLoginDecidedKey, true);
  platform.defaults.set(kLoginWantedKey, on);
  return on ? platform.loginItems.registerMainApp() : platform.loginItems.unregisterMainApp();
}

void restoreOpenAtLogin(Platform& platform) {
  if (platform.defaults.boolean(kLoginDecidedKey) != true) {
    (void)setOpenAtLogin(platform, true);
    return;
  }
  if (platform.defaults.boolean(kLoginWantedKey) == false) return;
  if (platform.loginItems.mainAppStatus() != LoginItems::Status::enabled) (void)setOpenAtLogin(platform, true);
}

void resetAccessibilityPermission(Platform& platform) {
  // What it says and how it ends are not used: the system asks again either way.
  (void)platform.tools.run(platform.paths.toolRequest(
      "/usr/bin/tccutil", {"reset", "Accessibility", ownBundleIdentifier(platform.application)}, kTccutilTimeLimit));
  platform.accessibility.prompt();
}

}  // namespace zidaz
