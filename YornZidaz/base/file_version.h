#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zidaz {

// What tells one version of a file from the next without reading it: the file's
// identity (device and inode, which an atomic replacement changes), its size
// and its content modification time to the nanosecond. Callers choose how much
// of it must match: all of it to notice any change (==), the size and time for
// a file that is only ever appended to or rewritten in place, or the time alone.
struct FileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;

  // None when the file cannot be examined (missing, or in a folder that cannot be read).
  static std::optional<FileVersion> of(const std::filesystem::path& path);

  bool operator==(const FileVersion&) const = default;
  bool sameSizeAndTime(const FileVersion& other) const {
    return size == other.size && sameModificationTime(other);
  }
  bool sameModificationTime(const FileVersion& other) const {
    return modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds;
  }
};

}  // namespace zidaz
