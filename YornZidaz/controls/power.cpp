#include "controls/power.h"

#include "controls/media_control.h"
#include "controls/sound_output.h"
#include "platform/accessibility.h"
#include "platform/path_map.h"
#include "platform/platform.h"
#include "platform/power_assertions.h"
#include "platform/tool_runner.h"
#include "platform/user_defaults.h"

#include <algorithm>
#include <cmath>

namespace zidaz {

namespace {

// The display sleeps at once; the tool only needs a moment, and a hung one must not keep its thread.
constexpr double kDisplaySleepLimit = 10;

}  // namespace

std::optional<Power::Mode> Power::modeNamed(std::string_view text) {
  if (text == "off") return Mode::off;
  if (text == "claude") return Mode::claude;
  if (text == "always") return Mode::always;
  return std::nullopt;
}

const char* Power::modeText(Mode mode) {
  switch (mode) {
    case Mode::off: return "off";
    case Mode::claude: return "claude";
    case Mode::always: return "always";
  }
  return "off";
}

Power::Power(Platform& platform, Dispatcher& dispatcher, SessionRecords sessions)
    : platform_(platform),
      clock_(dispatcher.clock()),
      sessions_(std::move(sessions)),
      tools_(dispatcher.makeSerialQueue("yorn.zidaz.power")),
      watch_(dispatcher.main()),
      sleepTimer_(dispatcher.main()),
      pause_(dispatcher.main()) {
  if (auto stored = platform_.defaults.string(kModeKey))
    mode_ = modeNamed(*stored).value_or(Mode::off);
}

void Power::start() {
  apply();
  scheduleWatch();
}

void Power::scheduleWatch() {
  watch_.start(kWatchInterval, [this] {
    apply();
    scheduleWatch();
  });
}

void Power::setMode(Mode mode) {
  mode_ = mode;
  platform_.defaults.set(kModeKey, modeText(mode));
  apply();
}

bool Power::wantsToHold() const {
  switch (mode_) {
    case Mode::off: return false;
    case Mode::always: return true;
    case Mode::claude: break;
  }
  if (!sessions_) return false;
  const std::vector<JSONObject> records = sessions_();
  return std::any_of(records.begin(), records.end(),
                     [](const JSONObject& record) { return stringField(record, "status") == "busy"; });
}

void Power::apply() {
  if (wantsToHold()) {
    if (holding_) return;
    auto id = platform_.powerAssertions.create(kAssertionType, kAssertionLevel, kAssertionName);
    holding_ = id.has_value();
    assertion_ = id.value_or(0);
    return;
  }
  if (!holding_) return;
  platform_.powerAssertions.release(assertion_);
  assertion_ = 0;
  holding_ = false;
}

void Power::setSleepTimer(int64_t minutes) {
  sleepTimer_.cancel();
  sleepAt_.reset();
  if (minutes <= 0) return;
  const double seconds = static_cast<double>(std::min(minutes, kMaxSleepMinutes) * 60);
  sleepAt_ = clock_.monotonic() + seconds;
  sleepTimer_.start(seconds, [this] { sleepTimerFired(); });
}

std::optional<int64_t> Power::sleepMinutesLeft() const {
  if (!sleepAt_) return std::nullopt;
  const double minutes = std::ceil((*sleepAt_ - clock_.monotonic()) / 60);
  return std::max<int64_t>(1, static_cast<int64_t>(minutes));
}

void Power::sleepTimerFired() {
  sleepAt_.reset();
  if (platform_.accessibility.isTrusted() && !appsPlayingAudio(platform_).empty())
    postMediaKey(platform_.inputEvents, MediaKey::playPause);
  pause_.start(kPauseBeforeSleep, [this] {
    tools_->async([&tools = platform_.tools, &paths = platform_.paths] { sleepDisplayNow(tools, paths); });
  });
}

void sleepDisplayNow(ToolRunner& tools, const PathMap& paths) {
  tools.run(paths.toolRequest("/usr/bin/pmset", {"displaysleepnow"}, kDisplaySleepLimit));
}

}  // namespace zidaz
