#pragma once

#include "base/file_version.h"
#include "base/json.h"
#include "platform/standin/journal.h"

#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace zidaz {

// The stand-in Mac: a model of a Mac held in memory as one JSON object, its
// description. A few keys describe the Mac as a whole ("name", "model",
// "systemVersion", "locale"); every other key is the section of one stand-in service
// ("application", "hostNames", "paths", ...), which that service reads and
// changes. Every effect a service receives is applied to the model and recorded
// in the journal.
//
// A Mac seeded from a file reads the file again whenever it changes (identity,
// size or modification time), so a person or a test can change the Mac while
// the agent runs; the new description replaces the model, effects included. A
// file that cannot be read or parsed leaves the model as it was.
//
// Safe to use from any thread.
class StandInMac {
 public:
  // The Mac the file describes; the built-in default when no file is named or
  // the file cannot be read at first.
  StandInMac(Journal& journal, std::optional<std::filesystem::path> descriptionFile);
  // A Mac held in memory only, as a test describes it.
  static StandInMac fromDescription(Journal& journal, JSON description);

  StandInMac(const StandInMac&) = delete;
  StandInMac& operator=(const StandInMac&) = delete;

  // A laptop with one external display.
  static JSON defaultDescription();

  // The whole model as it is now.
  JSON description() const;
  // One section of the model; an empty object when it is missing or not an object.
  JSON section(std::string_view name) const;
  // Reads one section in place under the model's lock, without a copy (an empty object when it is
  // missing or not an object); `reader` must not call back into this Mac.
  void read(std::string_view name, const std::function<void(const JSON&)>& reader) const;
  // One section, shared: copied once after each change of the model rather than on every call, for
  // the services that read a section many times a report. The copy stays as it was when taken.
  std::shared_ptr<const JSON> sharedSection(std::string_view name) const;
  // Edits the model under its lock; `edit` must not call back into this Mac.
  void change(const std::function<void(JSON&)>& edit);

  Journal& journal() const { return journal_; }
  // The file the Mac is read from; none for a Mac held in memory only.
  const std::optional<std::filesystem::path>& descriptionFile() const { return file_; }

  // How often a changed description file has been read again, so that a
  // service can tell what a new description changed.
  uint64_t descriptionReads() const;

 private:
  StandInMac(Journal& journal, std::optional<std::filesystem::path> descriptionFile, JSON description);
  // Expects lock_ to be held.
  void reloadIfChanged() const;

  Journal& journal_;
  const std::optional<std::filesystem::path> file_;
  mutable std::mutex lock_;
  mutable JSON model_;
  // The shared copies of sections since the model last changed.
  mutable std::map<std::string, std::shared_ptr<const JSON>, std::less<>> shared_;
  // The version of the file last looked at, read or not; none while there is no file.
  mutable std::optional<FileVersion> version_;
  mutable uint64_t reads_ = 0;
};

}  // namespace zidaz
