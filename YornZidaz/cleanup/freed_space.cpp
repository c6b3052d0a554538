#include "cleanup/freed_space.h"

#include "platform/file_metadata.h"
#include "platform/path_map.h"
#include "platform/tool_runner.h"

#include <fts.h>
#include <sys/stat.h>

#include <map>
#include <utility>

namespace zidaz {

namespace {

struct Shared {
  int64_t bytes = 0;  // allocated bytes of the first member met
  uint64_t count = 0;  // links, or clones, that exist
  uint64_t seen = 0;   // how many of them the walks met
};

// How many entries pass between two looks at the clock.
constexpr unsigned kMeasuredEntriesPerClockLook = 256;

}  // namespace

FreedSpace measureFreed(const std::vector<std::string>& paths, const FileMetadata& files, const Clock& clock,
                        double deadline) {
  FreedSpace result;
  std::map<std::pair<dev_t, ino_t>, Shared> links;
  std::map<uint64_t, Shared> clones;
  unsigned untilClockLook = 0;
  bool overdue = false;
  for (const std::string& path : paths) {
    if (overdue) break;
    std::string copy = path;
    char* roots[] = {copy.data(), nullptr};
    FTS* walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV, nullptr);
    if (!walk) continue;
    while (FTSENT* entry = ::fts_read(walk)) {
      if (untilClockLook-- == 0) {
        untilClockLook = kMeasuredEntriesPerClockLook;
        if (clock.monotonic() > deadline) {
          overdue = true;
          break;
        }
      }
      if (entry->fts_info != FTS_F || !entry->fts_statp) continue;
      const struct stat& status = *entry->fts_statp;
      const int64_t bytes = static_cast<int64_t>(status.st_blocks) * 512;
      if (status.st_nlink >= 2) {
        auto [found, made] = links.try_emplace({status.st_dev, status.st_ino}, Shared{bytes, status.st_nlink, 0});
        ++found->second.seen;
        continue;
      }
      auto clone = files.clone(entry->fts_accpath);
      if (!clone || clone->references <= 1) {
        result.freed += bytes;
        continue;
      }
      auto [found, made] = clones.try_emplace(clone->id, Shared{bytes, clone->references, 0});
      ++found->second.seen;
    }
    ::fts_close(walk);
  }
  // A family the walks met whole goes with the paths; one with a member elsewhere stays.
  auto settle = [&result](const Shared& entry) { (entry.seen < entry.count ? result.shared : result.freed) += entry.bytes; };
  for (const auto& [key, entry] : links) settle(entry);
  for (const auto& [id, entry] : clones) settle(entry);
  return result;
}

bool hasLocalSnapshots(Platform& platform) {
  ToolResult result =
      platform.tools.run(platform.paths.toolRequest("/usr/bin/tmutil", {"listlocalsnapshots", "/"}, kSnapshotListSeconds));
  // A listing cut off at the limit is not trusted: no snapshots.
  if (!result.launched || result.timedOut) return false;
  return result.output.find("com.apple.TimeMachine.") != std::string::npos;
}

}  // namespace zidaz
