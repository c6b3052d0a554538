#pragma once

// The status item's menu as a view model: its items with their titles, enabled
// and hidden states, check states, symbols and actions, refreshed each time the
// menu opens, and the actions themselves. No display is needed: a test reads
// items() and runs the actions. Main thread.

#include "base/dispatch.h"
#include "platform/status_bar.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

class InputPerformer;
class UpdateCheck;
class Zidaz;

class StatusMenu {
 public:
  // Devices heard from less than this long ago are listed.
  static constexpr double kRecentSeconds = 60;
  // The consent question of the hook and its error alert.
  static constexpr char kHookQuestion[] = "Send Claude Code permission prompts to your iPad/iPhone?";
  static constexpr char kHookFailed[] = "Could not change the Claude Code settings";

  // `queue` runs the restart consent question, which blocks until the user answers.
  // `updates`: the self-update check; without it (or without a feed) the menu has no update items.
  StatusMenu(Zidaz& zidaz, InputPerformer& input, Queue& queue, UpdateCheck* updates = nullptr);
  ~StatusMenu();
  StatusMenu(const StatusMenu&) = delete;
  StatusMenu& operator=(const StatusMenu&) = delete;

  // What the menu reaches of the setup assistant: "Continue Setup…" and "Run Setup Again…",
  // "Pair an iPad/iPhone…", and whether its window is on screen.
  struct SetupItems {
    std::function<void()> showSetup;
    std::function<void()> showPairing;
    std::function<bool()> isShowing;
  };
  void setSetupItems(SetupItems items) { setup_ = std::move(items); }

  // The menu as it stands: built from the state the last refresh left.
  std::vector<MenuItem> items();
  // The refresh, run each time the menu is about to open.
  void menuWillOpen();
  // The agent's status text on the status line.
  void showStatus(const std::string& text);
  const std::string& statusText() const { return statusLine_; }

  // The actions.
  void allowMediaKeys();
  void toggleHook();
  void toggleInput();
  void toggleLogin();
  void allowRestart();
  void openAppStore();
  void openConfig();
  void disconnectAll();
  void quit();
  // The update item: shown as "Update to <version>…" while a release is pending, hidden otherwise.
  void pendingReleaseChanged(const std::optional<std::string>& version);
  void showUpdate();
  void checkForUpdates();
  void toggleAutoUpdates();

 private:
  void reloadActions();
  // An alert with the failure and one default button.
  void failed(const char* message, const std::string& informative);

  Zidaz& zidaz_;
  InputPerformer& input_;
  Queue& queue_;
  // Set at construction; without an update feed the menu's update items never exist.
  const std::string version_;
  UpdateCheck* updates_;
  const bool hasFeed_;
  std::string updateTitle_ = "Update Available…";
  bool updateHidden_ = true;
  bool automaticUpdates_ = true;
  std::string statusLine_ = "Starting";
  std::vector<std::string> devices_;
  bool trusted_ = false;
  bool hookInstalled_ = false;
  bool opensAtLogin_ = false;
  bool restartAllowed_ = false;
  bool inputAllowed_ = true;
  bool setupHidden_ = false;
  SetupItems setup_;
  // Work handed out (the consent question's answer) holds this weakly and does nothing once the menu is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The companion app's App Store page, a setting of the build.
inline constexpr char kCompanionAppStoreURL[] = "https://apps.apple.com/app/vantrel/id6740000000";

}  // namespace zidaz
