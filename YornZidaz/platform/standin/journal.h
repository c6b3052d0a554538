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
// appended as one compact JSON line per entry to a file when one is named,
// echoed as a log line when asked, and kept in memory only for a test that
// asks, so the running agent does not grow with every effect. Safe to use from
// any thread.
class Journal {
 public:
  struct Options {
    // The file each entry is appended to; none writes no file.
    std::optional<std::filesystem::path> file;
    // Each entry as one log line on standard error.
    bool echoToLog = false;
    // Each entry kept for entries(), as tests read them.
    bool keepEntries = false;
  };

  struct Entry {
    double time = 0;       // the clock's "now" when it was recorded
    std::string service;   // the stand-in service that received it ("application")
    std::string effect;    // what was done ("terminate")
    JSON details;          // the effect's parameters, an object

    // {"details": ..., "effect": ..., "service": ..., "time": ...}
    JSON json() const;
  };

  // Nothing kept, written or echoed: for a fixture whose effects nobody reads.
  explicit Journal(const Clock& clock);
  Journal(const Clock& clock, Options options);

  void record(std::string service, std::string effect, JSON details = JSON::object());

  // The entries kept so far, all or those of one service. Only a journal that
  // keeps its entries has any to give: asking another one throws
  // std::logic_error, so that a test cannot pass by reading a record that was
  // never kept.
  std::vector<Entry> entries() const;
  std::vector<Entry> entries(std::string_view service) const;
  const std::optional<std::filesystem::path>& file() const { return file_; }

  // Forgets the entries in memory; the file keeps its lines.
  void clear();

 private:
  void appendToFile(const std::string& line);
  // Expects lock_ to be held.
  void requireKeptEntries() const;

  const Clock& clock_;
  const std::optional<std::filesystem::path> file_;
  const bool echoToLog_;
  const bool keepEntries_;
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  bool fileFailureLogged_ = false;
};

}  // namespace zidaz
