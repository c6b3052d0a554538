#pragma once

#include "base/dispatch.h"
#include "base/json.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidaz {

// The record of every effect the stand-in Mac received, in the order received:
// kept in memory for tests, appended as one compact JSON line per entry to a
// file when one is named, and echoed as a log line when asked. Safe to use from
// any thread.
class Journal {
 public:
  struct Entry {
    double time = 0;       // the clock's "now" when it was recorded
    std::string service;   // the stand-in service that received it ("application")
    std::string effect;    // what was done ("terminate")
    JSON details;          // the effect's parameters, an object

    // {"details": ..., "effect": ..., "service": ..., "time": ...}
    JSON json() const;
  };

  explicit Journal(const Clock& clock, std::optional<std::filesystem::path> file = std::nullopt,
                   bool echoToLog = false);

  void record(std::string service, std::string effect, JSON details = JSON::object());

  std::vector<Entry> entries() const;
  std::vector<Entry> entries(std::string_view service) const;
  const std::optional<std::filesystem::path>& file() const { return file_; }

  // Forgets the entries in memory; the file keeps its lines.
  void clear();

 private:
  void appendToFile(const std::string& line);

  const Clock& clock_;
  const std::optional<std::filesystem::path> file_;
  const bool echoToLog_;
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  bool fileFailureLogged_ = false;
};

}  // namespace zidaz
