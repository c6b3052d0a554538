#pragma once

// The folder walk behind every folder size: the allocated size of a tree,
// measured in this process. It gives the number that
// `du -skx --exclude='*.photoslibrary'` prints, times 1024:
// - st_blocks × 512 of every entry, folders included, summed and rounded up to
//   whole KiB once, at the end;
// - a non-folder with more than one link counted once per walk, by device and inode;
// - no entry on another file system than the measured path's, mount points included;
// - every entry whose name ends in ".photoslibrary" left out, and all below it;
//   a measured path of that name measures 0;
// - links never followed: a measured path that is a link measures the link.
//
// Folders are opened relative to their parent's descriptor without following
// links, so a link swapped in during the walk is not followed either. The
// listing reads many entries per system call (getdents64 with a large buffer)
// and takes the entry's kind from it.
//
// A walk blocks its thread. A large tree is walked by that thread and a few
// helper threads of the walk's own, which end before the walk returns; the
// clock is read from all of them. A walk keeps no state between calls, so any
// thread may run one.

#include "base/dispatch.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zidaz {

// Whether the walk leaves an entry of this name out: "*.photoslibrary".
bool isLeftOutOfSizes(std::string_view name);

// An open folder descriptor, closed with the object.
class FolderHandle {
 public:
  FolderHandle() = default;
  explicit FolderHandle(int fd) : fd_(fd) {}
  FolderHandle(FolderHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle();

  // The folder at this path (links in the path followed, as open does).
  static FolderHandle open(const std::filesystem::path& path);
  // The folder `name` inside this one, without following a link.
  FolderHandle openChild(const std::string& name) const;

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The entry names, hidden ones included, without "." and ".."; empty when it cannot be read.
  std::vector<std::string> names() const;

 private:
  int fd_ = -1;
};

class FolderWalk {
 public:
  // One measured folder's total and the size of each direct child folder, as
  // `du -kx -d 1` prints them (a hard link counted once across all of them).
  struct DepthOne {
    int64_t total = 0;
    std::vector<std::pair<std::string, int64_t>> folders;
  };

  // The walk stops, giving nothing, once the clock's monotonic reading is past `deadline`.
  FolderWalk(const Clock& clock, double deadline) : clock_(clock), deadline_(deadline) {}

  // Bytes of the entry `name` in `parent`, in whole KiB; 0 when it does not
  // exist or is left out; none past the deadline.
  std::optional<int64_t> measure(const FolderHandle& parent, const std::string& name) const;
  // The same for a path: its parent folder opened as open does.
  std::optional<int64_t> measure(const std::filesystem::path& path) const;
  // The folder's total and its child folders' sizes; none past the deadline.
  std::optional<DepthOne> measureDepthOne(const std::filesystem::path& folder) const;

 private:
  const Clock& clock_;
  const double deadline_;
};

}  // namespace zidaz
