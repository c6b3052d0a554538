#pragma once

// The eleven permission flags the setup assistant shows, recomputed from the
// Mac and the user defaults once a second (and right after each change the
// assistant makes). Nothing is cached between refreshes, so a change made in
// System Settings shows within about a second. Main thread.

#include "base/dispatch.h"

#include <functional>

namespace zidaz {

class ClaudeHook;
struct Platform;

class SetupChecks {
 public:
  static constexpr double kInterval = 1.0;

  // Sets the initial flags, refreshes once, then again every second on `main`'s timers until
  // the checks are destroyed.
  SetupChecks(Platform& platform, const ClaudeHook& hook, Queue& main);
  SetupChecks(const SetupChecks&) = delete;
  SetupChecks& operator=(const SetupChecks&) = delete;

  // Recomputes every flag in the order below, then tells the observer (every time, changed or not).
  void refresh();
  // Told after each refresh; the owner of the checks sets it.
  std::function<void()> onRefresh;

  bool control = false;       // trusted for Accessibility (asked without the prompt)
  bool claude = false;        // the Claude Code hook is installed
  bool claudeUsed = false;    // an item ".claude" is in the home folder
  bool login = false;         // the login item is enabled
  bool input = true;          // "input.allowed" (absent: true)
  bool restart = false;       // "restart.allowed"
  bool restartReady = false;  // restart, and loginwindow takes the restart event (probed only then)
  bool cleanup = false;       // "cleanup.answered" and at least one name in "cleanup.folders"
  bool media = false;         // the players' and slide apps' consent is done
  bool sound = false;         // system-audio recording granted
  bool soundRefused = false;  // system-audio recording denied

 private:
  void tick();

  Platform& platform_;
  const ClaudeHook& hook_;
  Timer timer_;
};

}  // namespace zidaz
