#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zidaz {

// What the file system records about a file beyond its status: the date it was
// added to the folder it is in (the Mac keeps it when a file is downloaded,
// moved or copied in) and its creation date. Dates are seconds since 1970; none
// where the file is missing or the file system keeps no such date. A final
// symbolic link is not followed. Any thread; every call reads afresh.
//
// A clone shares its blocks with the file it was copied from until one of
// them changes; the file system gives every file of such a family one clone id
// and counts its members. A dataless file keeps its content only in cloud
// storage: nothing of it is on the disk.
class FileMetadata {
 public:
  struct Clone {
    uint64_t id = 0;
    uint32_t references = 0;  // how many files share these blocks
  };

  virtual ~FileMetadata() = default;
  virtual std::optional<double> dateAdded(const std::filesystem::path& path) const = 0;
  virtual std::optional<double> creationDate(const std::filesystem::path& path) const = 0;
  // The file's clone id and reference count; none when they cannot be read (a file system
  // without clones, as here, keeps none: every file is then its own).
  virtual std::optional<Clone> clone(const std::filesystem::path& path) const = 0;
  // The file's status flags mark it dataless.
  virtual bool isDataless(const std::filesystem::path& path) const = 0;
};

}  // namespace zidaz
