#pragma once

#include "base/file_version.h"
#include "platform/user_defaults.h"

#include <filesystem>
#include <mutex>
#include <optional>

namespace zidaz {

// The user defaults of this machine: one JSON object kept in a file. The file is
// read at construction (a missing or undecodable file is an empty store) and read
// again before any access once its version has changed, so a person who edits or
// deletes a key while the agent runs is seen at the next read. Every change is
// written back atomically, pretty-printed, readable by the user only. Without a
// file the store lives in memory only. All members are safe to call from any thread.
class FileUserDefaults final : public UserDefaults {
 public:
  explicit FileUserDefaults(std::optional<std::filesystem::path> file = std::nullopt);

  std::optional<JSON> value(const std::string& key) const override;
  void set(const std::string& key, JSON value) override;
  void remove(const std::string& key) override;

 private:
  // Both expect lock_ to be held.
  void reloadIfChanged() const;
  void store();

  const std::optional<std::filesystem::path> file_;
  mutable std::mutex lock_;
  mutable JSON values_ = JSON::object();
  // The version of the file values_ was read from or written as (none: no
  // file), once the file was first looked at.
  mutable bool looked_ = false;
  mutable std::optional<FileVersion> version_;
};

}  // namespace zidaz
