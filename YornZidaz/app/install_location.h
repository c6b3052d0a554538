#pragma once

// Where the running copy lives, moving it into an Applications folder, and
// opening at login with the user's remembered wish. All of it on main.

#include "base/dispatch.h"
#include "base/result.h"
#include "platform/platform.h"
#include "platform/workspace.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidaz {

// "move" for an app bundle that runs from a place that does not stay put (a
// translocated copy, a mounted disk image, the Downloads folder or the
// Desktop), else "fine"; a path that is not an app bundle (a bare executable)
// is always "fine". Plain, case-sensitive text tests on `bundlePath` and `home`.
std::string checkInstallLocation(std::string_view bundlePath, std::string_view home);

// The bundle's name in an Applications folder, and those of the earlier products that a move clears away.
inline constexpr char kBundleName[] = "Vantrel Zidaz.app";
inline constexpr const char* kEarlierBundleNames[] = {"Kelmut Zidaz.app", "Drumel Zidaz.app"};

// User defaults: open at login was decided at least once, and the last decision.
inline constexpr char kLoginDecidedKey[] = "login.decided";
inline constexpr char kLoginWantedKey[] = "login.wanted";

// The running copy's own bundle identifier: the built-in one when its Info.plist names none.
std::string ownBundleIdentifier(const Application& application);

// The running copy's own bundle identifier, then the earlier product's.
std::vector<std::string> knownBundleIdentifiers(const Application& application);

// For each identifier in order, the running applications with that bundle identifier, in one list.
std::vector<RunningApplication> runningCopies(const Workspace& workspace, const std::vector<std::string>& identifiers);

// Moves the agent into an Applications folder. Paths are the Mac's: a path in the home folder is
// used as it is, any other goes through the path map.
class InstallMover {
 public:
  // How long the other running copies get to quit, and the slice the event loop turns in meanwhile.
  static constexpr double kQuitWaitSeconds = 5;
  static constexpr double kQuitSliceSeconds = 0.1;

  // `runFor` turns the main event loop for some seconds (the dispatcher's runFor), so the
  // application keeps handling events while the other copies quit.
  InstallMover(Platform& platform, const Clock& clock, std::function<void(double seconds)> runFor);

  // The launch's gate: true when the launch may go on. For a copy that must move it asks whether to
  // move, returns false at once (the launch stops there) and, once answered, moves and relaunches
  // from the new place or tells why not, and terminates in every case.
  bool offerMoveToApplications();

  // Copies the bundle at `source` to "Vantrel Zidaz.app" in /Applications (when writable) or in
  // ~/Applications (made when missing), after asking the other running copies to quit and trashing
  // what is in the way. The new location, or why not; the source stays where it is.
  Result<std::string> moveToApplications(const std::string& source);

 private:
  std::filesystem::path onThisMachine(const std::string& macPath) const;
  void quitOtherCopies();
  void answerOffer(size_t button);

  Platform& platform_;
  const Clock& clock_;
  std::function<void(double)> runFor_;
};

// Stores the wish ("login.decided" true, "login.wanted" on or off) first, then registers or
// unregisters the main app as a login item: the failure text, or none.
std::optional<std::string> setOpenAtLogin(Platform& platform, bool on);

// Once per launch: the first launch opts in; later, unless the user chose off, a registration the
// system lost comes back. Failures are ignored.
void restoreOpenAtLogin(Platform& platform);

// How long tccutil may take: it is awaited on main, so a hang must not freeze the agent.
inline constexpr double kTccutilTimeLimit = 10;

// For a copy that System Settings lists as allowed but that is still not trusted: clears the Mac's
// Accessibility entry for this copy's bundle identifier with tccutil, then asks for trust with the
// system prompt. A tccutil that fails, cannot start or is stopped at its limit is not reported; the
// prompt comes anyway.
void resetAccessibilityPermission(Platform& platform);

}  // namespace zidaz
