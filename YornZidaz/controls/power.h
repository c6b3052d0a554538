#pragma once

// Keep-awake and the display-sleep timer. `Power` holds a power-management
// assertion while its mode asks for one ("always", or "claude" while a Claude
// Code session works), looking again every 20 s, and puts the display to sleep
// when a countdown the user set runs out, pausing what plays first. The mode
// outlives relaunches in the user default "awake.mode"; the countdown does not.
//
// Threading: everything runs on main, the timers included; only the display
// sleep tool runs on a queue of its own, so main never waits for it. The timers
// belong to the `Power`: once it is gone, neither the watch nor the countdown
// reacts. Nothing is released on quit: the assertion ends with the process.

#include "base/dispatch.h"
#include "base/json.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace zidaz {

class PathMap;
class ToolRunner;
struct Platform;

class Power {
 public:
  enum class Mode { off, claude, always };

  static constexpr char kModeKey[] = "awake.mode";
  static constexpr char kAssertionType[] = "PreventUserIdleSystemSleep";
  static constexpr int kAssertionLevel = 255;
  static constexpr char kAssertionName[] = "Vantrel Zidaz is keeping this Mac awake";
  // How often the mode is applied again, so that "claude" follows the sessions.
  static constexpr double kWatchInterval = 20;
  static constexpr int64_t kMaxSleepMinutes = 600;
  // Between the play/pause key and the display sleep, so the player has paused.
  static constexpr double kPauseBeforeSleep = 1.2;

  // The current Claude Code session records (each with its "status"); without
  // them, "claude" holds nothing.
  using SessionRecords = std::function<std::vector<JSONObject>()>;

  // Exactly "off", "claude" or "always"; none for any other text, case included.
  static std::optional<Mode> modeNamed(std::string_view text);
  static const char* modeText(Mode mode);

  // The stored mode ("off" when absent or unknown), nothing held, no timers.
  Power(Platform& platform, Dispatcher& dispatcher, SessionRecords sessions = nullptr);
  Power(const Power&) = delete;
  Power& operator=(const Power&) = delete;

  // Applies the mode now and again every 20 s. Once per launch.
  void start();
  // Stores the mode in "awake.mode" and applies it at once.
  void setMode(Mode mode);
  // 0 stops the countdown; any other count (re)starts it from the full value, at most 600 minutes.
  void setSleepTimer(int64_t minutes);
  // Whole minutes left on the countdown, rounded up and at least 1; none while none runs.
  std::optional<int64_t> sleepMinutesLeft() const;
  // Holds or releases the assertion as the mode decides now; a failed creation is tried at the next apply.
  void apply();

  Mode mode() const { return mode_; }
  // Whether the assertion is held now.
  bool isHolding() const { return holding_; }

 private:
  bool wantsToHold() const;
  void scheduleWatch();
  void sleepTimerFired();

  Platform& platform_;
  const Clock& clock_;
  SessionRecords sessions_;
  // The display-sleep tool runs here, never on main.
  std::unique_ptr<Queue> tools_;
  Mode mode_ = Mode::off;
  uint32_t assertion_ = 0;
  bool holding_ = false;
  Timer watch_;
  Timer sleepTimer_;
  Timer pause_;
  // When the countdown ends, on the monotonic reading; none while it does not run.
  std::optional<double> sleepAt_;
};

// Runs "pmset displaysleepnow" on the calling thread and reaps it, within 10 s; a
// tool that cannot be started, or fails, changes nothing.
void sleepDisplayNow(ToolRunner& tools, const PathMap& paths);

}  // namespace zidaz
