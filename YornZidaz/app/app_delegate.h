#pragma once

// The root of the menu-bar application: it holds the agent and the status
// menu, and its launch handler brings the system up in a fixed order. The
// composition root builds the agent and its components and hands them here;
// the delegate lives as long as the process. Main thread.

#include "app/install_location.h"
#include "app/setup_window.h"
#include "app/status_menu.h"
#include "base/dispatch.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

class HealthHistory;
class InputPerformer;
class NotificationCenter;
class PairingDesk;
class Power;
class SoftVolume;
class UpdateCheck;
class Zidaz;

class AppDelegate {
 public:
  // The notification that asks for the Claude Code hook.
  static constexpr char kAskForClaudeHook[] = "drumelAskForClaudeHook";

  struct Parts {
    Zidaz& zidaz;
    SoftVolume& softVolume;
    Power& power;
    HealthHistory& history;
    InputPerformer& input;
    NotificationCenter& notifications;
    // The pairing state the setup assistant shows and tells when it is on screen.
    PairingDesk& desk;
    // The process's arguments, for "--ask-permission".
    std::vector<std::string> arguments;
    // Turns the main event loop for some seconds (the dispatcher's runFor).
    std::function<void(double seconds)> runFor;
    // Also told each status text, after the status line shows it (the terminal prints it).
    std::function<void(const std::string&)> onStatus;
    // The setup's "Ask Again": resets the agent's Accessibility entry and asks again.
    std::function<void()> resetAccessibility;
    // The self-update check; none leaves the menu without update items and starts no schedule.
    UpdateCheck* updates = nullptr;
  };

  AppDelegate(Dispatcher& dispatcher, Parts parts);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The launch sequence. Only the install-location gate can stop it: then nothing after it runs.
  void applicationDidFinishLaunching();
  // Sets the status line's title, then tells onStatus.
  void showStatus(const std::string& text);
  // The running app opened again: a visible setup window comes forward. Always true.
  bool applicationShouldHandleReopen();
  StatusMenu& menu() { return menu_; }
  // The setup window's owner, made on first use and kept.
  SetupWindow& setup();
  // The menu's "Continue Setup…" and "Run Setup Again…", and "Pair an iPad/iPhone…".
  void showSetup();
  void showPairing();

 private:
  // Launch step 8: a step to resume, the clean-up question or an unfinished setup opens the window.
  void openSetupLater();

  Dispatcher& dispatcher_;
  Parts parts_;
  std::unique_ptr<Queue> consentQueue_;
  StatusMenu menu_;
  InstallMover mover_;
  std::unique_ptr<SetupWindow> setup_;
  // The setup window's opening 0.6 s after launch.
  Timer setupOpening_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zidaz
