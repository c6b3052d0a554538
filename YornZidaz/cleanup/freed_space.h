#pragma once

// What moving files to the Trash and emptying it really gives back. A second
// hard link keeps a file's data alive, a clone shares its blocks with the file
// it was copied from, and local snapshots may hold deleted data until they
// expire: measureFreed tells freed bytes from shared ones for a set of paths,
// hasLocalSnapshots whether snapshots exist on the startup disk.
//
// Both block their caller and are called from the clean-up engine's queue.

#include "base/dispatch.h"
#include "platform/platform.h"

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace zidaz {

class FileMetadata;

struct FreedSpace {
  int64_t freed = 0;   // bytes that removing the paths would give back
  int64_t shared = 0;  // bytes that stay, held by a link or a clone outside the paths

  bool operator==(const FreedSpace&) const = default;
  // "freed 4096, shared 0", for test failures.
  friend std::ostream& operator<<(std::ostream& out, const FreedSpace& space) {
    return out << "freed " << space.freed << ", shared " << space.shared;
  }
};

// The freed and shared bytes of removing these files or folders. Each path's
// tree is walked without following a link and without leaving its file
// system; only regular files count, with their allocated bytes (st_blocks ×
// 512). A file with several hard links is one entry, keyed by device and inode
// (two file systems may both hold an inode of that number), freed when the
// walks met every one of its links and shared otherwise; the clones of one
// family are one entry in the same way, by clone id and reference count. A
// file whose clone attributes cannot be read counts as freed in full.
//
// The walks stop, keeping what they counted, once the clock's monotonic
// reading passes `deadline` (the engine's bound on a whole scan).
FreedSpace measureFreed(const std::vector<std::string>& paths, const FileMetadata& files, const Clock& clock,
                        double deadline = std::numeric_limits<double>::infinity());

// Whether Time Machine keeps local snapshots on the startup disk: "tmutil
// listlocalsnapshots /" names one holding "com.apple.TimeMachine.". A tool that
// cannot run, prints anything else, or outlives kSnapshotListSeconds gives false.
inline constexpr double kSnapshotListSeconds = 30;
bool hasLocalSnapshots(Platform& platform);

}  // namespace zidaz
