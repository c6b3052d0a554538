#pragma once

// The brightness of external monitors over DDC/CI: one ExternalDisplay per
// external display, with the AV service found for it, its last good reading and
// the time of its last failed one. All of them live behind the one
// "yorn.zidaz.ddc" lock, which stands for the serial queue of that name: every
// caller enters it synchronously, so the DDC/CI traffic of all displays runs
// one exchange at a time, with the pauses a monitor needs taken on the
// dispatcher's clock.

#include "base/dispatch.h"
#include "controls/ddc_messages.h"
#include "platform/display_i2c.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zidaz {

class ExternalDisplay {
 public:
  // A reading or a writing older than this is stale.
  static constexpr double kCacheLifetime = 15;
  // After a failed reading, no reading is tried for this long while the cache is stale.
  static constexpr double kFailurePause = 60;
  // The pauses of an exchange: before reading the reply, after a failed try, after each write.
  static constexpr double kReplyWait = 0.05;
  static constexpr double kRetryWait = 0.04;
  static constexpr double kWriteWait = 0.03;
  static constexpr int kTries = 3;

  struct Cached {
    int value = 0;
    int maximum = 0;
    double at = 0;  // the clock's monotonic reading
  };

  ExternalDisplay(DisplayID display, DisplayI2C& i2c, Dispatcher& dispatcher)
      : display_(display), i2c_(i2c), dispatcher_(dispatcher) {}

  // Percent 0-100 from the cache, refreshed when stale (and not just failed); none without a reading.
  std::optional<int> brightness();
  // Reads the brightness afresh: a good reading replaces the cache, a failed one sets the failure time.
  void refresh();
  // Writes the percent (clamped to 0-100) scaled to the monitor's maximum; reads first when nothing is cached.
  bool setBrightness(int percent);
  // (value, maximum) after a fresh reading; the older reading when this one failed.
  std::optional<std::pair<int, int>> rawBrightness();

  std::optional<ddc::VCPReading> readVCP(uint8_t feature);
  bool writeVCP(uint8_t feature, uint16_t value);
  // The AV service of this display, found on first use and kept; none while no registry entry gives one.
  AVService* service();

  const std::optional<Cached>& cached() const { return cached_; }
  const std::optional<double>& lastFailure() const { return lastFailure_; }

 private:
  double now() const { return dispatcher_.clock().monotonic(); }

  const DisplayID display_;
  DisplayI2C& i2c_;
  Dispatcher& dispatcher_;
  std::shared_ptr<AVService> service_;
  std::optional<Cached> cached_;
  std::optional<double> lastFailure_;
};

class ExternalDisplays {
 public:
  static constexpr char kQueueLabel[] = "yorn.zidaz.ddc";

  ExternalDisplays(DisplayI2C& i2c, Dispatcher& dispatcher) : i2c_(i2c), dispatcher_(dispatcher) {}
  ExternalDisplays(const ExternalDisplays&) = delete;
  ExternalDisplays& operator=(const ExternalDisplays&) = delete;

  // Runs `work` with the display's ExternalDisplay on the "yorn.zidaz.ddc"
  // queue and waits for it. Displays that are no longer online are forgotten
  // first, so a monitor plugged in later starts afresh; one still online keeps
  // its service and its last reading. Safe from any thread; `work` must not
  // enter the queue again.
  template <typename Work>
  auto sync(DisplayID display, const std::vector<DisplayID>& online, Work&& work) {
    std::lock_guard queue(queue_);
    return work(enter(display, online));
  }

  // How many displays are known now (for tests and the self-report).
  size_t count() const;

 private:
  // Expects queue_ to be held.
  ExternalDisplay& enter(DisplayID display, const std::vector<DisplayID>& online);

  DisplayI2C& i2c_;
  Dispatcher& dispatcher_;
  mutable std::mutex queue_;
  std::map<DisplayID, ExternalDisplay> displays_;
};

}  // namespace zidaz
