#pragma once

// The rolling 24-hour health history: one sample of processor use, memory use,
// memory pressure and free disk every five minutes, kept in history.json in
// the support folder so that the curves survive a restart of the agent, and
// the battery's wear for the report.

#include "base/dispatch.h"
#include "base/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace zidaz {

class MacStats;
class PowerSources;

// Everything runs on the main queue, so the samples need no lock; the history is
// destroyed there (or after the loop has stopped), which stops its sampling
// timer. One instance per process. Samples are dated with wall time; the
// sampling schedule runs on the monotonic reading.
class HealthHistory {
 public:
  static constexpr double kFirstSample = 20;      // seconds after start
  static constexpr double kInterval = 300;        // seconds between samples
  static constexpr double kKeptFor = 86'400;      // a sample older than this is dropped
  static constexpr double kReferenceDate = 978'307'200;  // 2001-01-01 00:00:00 UTC in Unix seconds

  // Touches no file yet; the history is kept in `supportFolder` / "history.json".
  HealthHistory(Dispatcher& dispatcher, MacStats& stats, const PowerSources& power,
                const std::filesystem::path& supportFolder);

  HealthHistory(const HealthHistory&) = delete;
  HealthHistory& operator=(const HealthHistory&) = delete;

  // Loads the file (what is younger than 24 hours) and starts sampling: once 20 s from now, then every
  // 300 s from now. Once, on the main queue.
  void start();
  // Takes one sample now, drops the old ones and writes the file.
  void record();
  // {"samples": [{"at" (whole Unix seconds), "cpu", "memory", "pressure", "free"}], "battery"?}.
  JSONObject report() const;

  // {"cycles"?, "health"?} of the smart battery; none without one or when neither is known.
  static std::optional<JSON> batteryReport(const PowerSources& power);
  // The integer value of one registry property: a number gives its integer part; anything else none.
  static std::optional<int64_t> ioRegistryInt(std::string_view key, const JSON& entry);

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Sample {
    double at;  // Unix seconds
    int64_t cpu;
    int64_t memory;
    int64_t pressure;
    int64_t free;
  };

  void load();
  void write() const;
  // Schedules the firing of the five-minute timer that is due `tick` intervals after the start.
  void scheduleTick(int64_t tick);

  Dispatcher& dispatcher_;
  MacStats& stats_;
  const PowerSources& power_;
  const std::filesystem::path file_;
  std::vector<Sample> samples_;
  double startedAt_ = 0;  // a monotonic reading
  Timer sampling_{dispatcher_.main()};
};

}  // namespace zidaz
