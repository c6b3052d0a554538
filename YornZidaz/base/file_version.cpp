#include "base/file_version.h"

#include <sys/stat.h>

namespace zidaz {

std::optional<FileVersion> FileVersion::of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileVersion{.device = static_cast<uint64_t>(info.st_dev),
                     .inode = static_cast<uint64_t>(info.st_ino),
                     .size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0,
                     .modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec),
                     .modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec)};
}

}  // namespace zidaz
