#pragma once

#include <filesystem>
#include <sys/types.h>

namespace zidaz {

// What tells one version of a file from the next without reading it: the file's
// identity (device and inode, which an atomic replacement changes), its size
// and its modification time to the nanosecond. A file that cannot be examined
// (missing, unreadable folder) has the stamp of an absent file.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modifiedSeconds = 0;
  long modifiedNanoseconds = 0;

  static FileStamp of(const std::filesystem::path& path);

  bool operator==(const FileStamp&) const = default;
};

}  // namespace zidaz
