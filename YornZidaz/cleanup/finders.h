#pragma once

// The clean-up finders that look in fixed places under the home folder (and in
// "/Applications"), the app leftovers and the last use of a file. A finder
// lists, measures and returns candidates; it never moves or changes anything.
//
// Every finder follows the same conventions:
// - each fixed place is a path under the home folder;
// - each item takes a fresh id from the scan's id maker when it is made;
// - `place` is the place text of the item's own path;
// - sizes come from folderSize with a 120 s limit, so a protected, missing or
//   unmeasurable path counts 0 bytes;
// - a folder that cannot be listed gives nothing, and no error; a listing
//   includes hidden entries unless said otherwise, in the byte order of names
//   so that equal sizes keep one order from scan to scan;
// - size floors are strict ("above 20,000,000" admits 20,000,001);
// - results are sorted by bytes, largest first, equal sizes in the order found.
//
// Threads: the finders block and run on the engine's queue, one after another;
// they keep no state. The backups finder reports whether the Mac refused its
// listing through the function it is given, which the engine answers under its lock.

#include "cleanup/deep_clean.h"
#include "cleanup/disk_access.h"
#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

class CleanupFinders {
 public:
  using Item = DeepClean::Item;
  using IdMaker = DeepClean::IdMaker;
  using SizeOf = std::function<int64_t(const std::string& path, double limitSeconds)>;

  static constexpr int64_t kCachesAbove = 20'000'000;
  static constexpr int64_t kDownloadAbove = 1'000'000;
  static constexpr int64_t kInstallerFileAbove = 50'000'000;
  static constexpr int64_t kModelAbove = 50'000'000;
  static constexpr double kOldDownloadSeconds = 2'592'000;  // 30 days
  static constexpr size_t kMostOldDownloads = 200;

  // `sizeOf` (missing: DiskAccess::folderSize) measures every place.
  CleanupFinders(Platform& platform, const Clock& clock, SizeOf sizeOf = nullptr);

  std::vector<Item> findAppCaches(const IdMaker& ids) const;
  std::vector<Item> findDeveloperCaches(const IdMaker& ids) const;
  std::vector<Item> findOldDownloads(const IdMaker& ids) const;
  std::vector<Item> findInstallers(const IdMaker& ids) const;
  std::vector<Item> findAIModels(const IdMaker& ids) const;
  std::vector<Item> findMailAttachments(const IdMaker& ids) const;
  std::vector<Item> findXcodeArchives(const IdMaker& ids) const;
  // `refused` is told true when the Mac refuses to list the Backup folder, false when it lists it.
  std::vector<Item> findDeviceBackups(const IdMaker& ids, const std::function<void(bool refused)>& refused) const;

  // What an app left in the home folder's Library, found by its bundle identifier and its bundle's
  // file name without ".app", with sizes, in the order of the candidates.
  std::vector<DeepClean::Leftover> leftovers(const std::string& bundleID, const std::string& name) const;
  // When the file or app was last opened, as Spotlight recorded it.
  std::optional<double> lastUsedDate(const std::string& path) const;
  // "Downloaded " and the month and year the file was added to its folder; none without that date.
  std::optional<std::string> downloadedNote(const std::string& path) const;

  // The finders as the engine's stages take them; `refused` as for findDeviceBackups.
  DeepClean::Finders stages(std::function<void(bool refused)> refused) const;

 private:
  int64_t sizeOf(const std::string& path) const;
  Item itemAt(const IdMaker& ids, const std::string& name, const std::string& path) const;
  // The date in the Mac's locale from the template.
  std::string dateText(double seconds, const char* skeleton) const;

  Platform& platform_;
  const Clock& clock_;
  DiskAccess access_;
  SizeOf sizeOf_;
  const std::string home_;
};

}  // namespace zidaz
