#pragma once

// The iPhone and iPad simulators of the Mac's selected developer tools, through
// their command-line tool ("simctl"): which are booted, shutting them down,
// erasing the shut-down ones and counting the unusable ones. The tool's path
// and the booted list are cached behind one lock, which is never held while the
// tool runs. Any thread; the agent calls it on its work queue.

#include "base/dispatch.h"
#include "health/health_services.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

class PathMap;
class ToolRunner;

class Simulators {
 public:
  using Simulator = HealthServices::Simulator;  // name, device id

  struct Erased {
    int count = 0;
    std::optional<std::string> error;  // present exactly when the count is 0
  };

  Simulators(ToolRunner& tools, const PathMap& paths, const Clock& clock);

  Simulators(const Simulators&) = delete;
  Simulators& operator=(const Simulators&) = delete;

  // The Mac path of the tool: under the developer folder that xcode-select
  // chose, else under Xcode in the Applications folder; none without one.
  // Cached for 60 s, also when there is none.
  std::optional<std::string> simctlPath();
  // Runs the tool with `arguments` less the first (which is "simctl"); its
  // standard output, or none when the tool is missing, could not start, ran
  // past the limit or ended with a non-zero status. Output that is not UTF-8
  // gives the empty text.
  std::optional<std::string> run(const std::vector<std::string>& arguments, double timeLimit);

  // The booted simulators, cached for 8 s.
  std::vector<Simulator> booted();
  // Erases every available, shut-down simulator.
  Erased eraseAll();
  // Shuts one simulator down (a 36-character device id), or all without an id.
  std::optional<std::string> shutDown(const std::optional<std::string>& deviceID);
  // The number of unusable simulators; none when the tool cannot list them.
  std::optional<int> unavailableCount();

  // Whether a text is a device id: 36 characters, each a hexadecimal digit or "-".
  static bool isDeviceID(const std::string& text);
  // The booted simulators of a "list devices booted" listing.
  static std::vector<Simulator> parseBooted(const std::string& listing);

 private:
  ToolRunner& tools_;
  const PathMap& paths_;
  const Clock& clock_;

  std::mutex lock_;  // guards the two caches below
  struct ToolAnswer {
    std::optional<std::string> path;
    double takenAt;
  };
  std::optional<ToolAnswer> toolCache_;
  struct BootedAnswer {
    std::vector<Simulator> simulators;
    double takenAt;
  };
  std::optional<BootedAnswer> bootedCache_;
};

}  // namespace zidaz
