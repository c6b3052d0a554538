#pragma once

#include <filesystem>
#include <optional>

namespace zidaz {

// What the file system records about a file beyond its status: the date it was
// added to the folder it is in (the Mac keeps it when a file is downloaded,
// moved or copied in) and its creation date. Dates are seconds since 1970; none
// where the file is missing or the file system keeps no such date. A final
// symbolic link is not followed. Any thread; every call reads afresh.
class FileMetadata {
 public:
  virtual ~FileMetadata() = default;
  virtual std::optional<double> dateAdded(const std::filesystem::path& path) const = 0;
  virtual std::optional<double> creationDate(const std::filesystem::path& path) const = 0;
};

}  // namespace zidaz
