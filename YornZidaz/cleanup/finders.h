#pragma once

// The clean-up finders that look in fixed places under the home folder (and in
// "/Applications"), the app leftovers and the last use of a file (finders.cpp),
// and those that judge what they find (home_finders.cpp): project build
// folders, the one walk of the home folder with the duplicates and big files it
// feeds, folders of removed apps and the apps to uninstall. A finder lists,
// measures and returns candidates; it never moves or changes anything.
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
// they keep no state of their own (the walk's project folders, which the
// duplicates stage of the same scan reads, live in the functions stages()
// makes, touched only on that queue). The backups finder reports whether the Mac refused its
// listing through the function it is given, which the engine answers under its lock.

#include "cleanup/deep_clean.h"
#include "cleanup/disk_access.h"
#include "cleanup/freed_space.h"
#include "cleanup/project_files.h"
#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidaz {

// The bundle-identifier prefixes of the agent's maker, as vendor keys: folders of these vendors are
// never taken for leftovers of a removed app.
inline constexpr const char* kMakerVendorKeys[] = {"com.vantrel", "com.yorn"};

// A byte count as the Mac's file style writes it, in decimal units: "Zero KB", "1 byte", "999 bytes",
// "2 KB", "1.2 MB", "1.23 GB". Kilobytes have no decimals, megabytes one, gigabytes and larger units
// two, each rounded half away from zero, without trailing zeros; a value that rounds to 1,000 of
// its unit is written in the next one ("1 GB").
std::string byteCountText(int64_t bytes);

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

  // The finders that judge what they find (home_finders.cpp).
  static constexpr double kProjectBudgetSeconds = 90;
  static constexpr int64_t kProjectAtMost = 50'000'000;   // freed and shared bytes of a project not offered
  static constexpr int64_t kSharedNoteAbove = 200'000'000;
  static constexpr double kThisWeekSeconds = 604'800;
  static constexpr double kWalkSeconds = 120;
  static constexpr int64_t kWalkFloor = 5'000'000;          // smaller files are passed over
  static constexpr int64_t kInProjectAtMost = 499'999'999;  // files of code projects up to this are passed over
  static constexpr double kDuplicatesSeconds = 150;
  static constexpr size_t kMostDuplicates = 200;
  static constexpr int64_t kBigAbove = 499'999'999;
  static constexpr int64_t kOldAtLeast = 100'000'000;
  static constexpr double kOldSeconds = 31'536'000;  // 365 days
  static constexpr size_t kMostLarge = 100;
  static constexpr int64_t kOrphanAbove = 10'000'000;
  static constexpr double kRecentUseSeconds = 15'552'000;  // 180 days

  using WalkEntry = DeepClean::WalkEntry;
  // The files the home walk kept, and the code-project folders it met (each ending in "/").
  struct HomeWalk {
    std::vector<WalkEntry> entries;
    std::vector<std::string> projectFolders;
  };
  // How the duplicates finder compares a group of equal-length files: `grouped` first sorts them by
  // a digest of their contents and compares bytes only where digests agree; `pairwise` compares
  // each keeper with every other file. Both give the same items.
  enum class Comparison { grouped, pairwise };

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

  // `deadline` below is the engine's bound on the whole scan, on the clock's monotonic reading:
  // the freed-space walks stop there.
  std::vector<Item> findProjectFiles(const IdMaker& ids, double deadline = kNoDeadline) const;
  // The item of one project; none when its build folders free and share 50,000,000 bytes or less.
  std::optional<Item> projectNote(const ProjectFiles::Project& project, const IdMaker& ids,
                                  double deadline = kNoDeadline) const;
  // The same for the freed and shared bytes of its build folders as measured.
  std::optional<Item> projectItem(const ProjectFiles::Project& project, const FreedSpace& space,
                                  const IdMaker& ids) const;
  // The files of the home folder that the duplicates and big-file stages judge; none when the home
  // folder cannot be opened.
  std::optional<HomeWalk> walkHome() const;
  // At most 200 extra copies among the entries, outside the project folders, largest first.
  std::vector<Item> findDuplicates(const std::vector<WalkEntry>& entries, const std::vector<std::string>& projectFolders,
                                   const IdMaker& ids, double deadline = kNoDeadline,
                                   Comparison comparison = Comparison::grouped) const;
  // The entry to keep sorts first: one outside the preferred folders, then the older.
  static bool keeperFirst(const WalkEntry& a, const WalkEntry& b, const std::vector<std::string>& preferred);
  // At most 100 files over 499,999,999 bytes, or of 100,000,000 bytes or more unchanged for a year.
  std::vector<Item> findLargeFiles(const std::vector<WalkEntry>& entries, const IdMaker& ids,
                                   double deadline = kNoDeadline) const;
  Item largeFileItem(const WalkEntry& entry, const IdMaker& ids) const;
  // "No record of use", "Not opened since <month year>" or "Opened <day month year>".
  std::string lastUseNote(const std::string& path) const;
  // Folders of Application Support named like a bundle identifier whose vendor nothing installed has.
  std::vector<Item> findOrphans(const IdMaker& ids) const;
  // The apps of /Applications and ~/Applications but Apple's, the agent and the macOS installers.
  std::vector<Item> findApps(const IdMaker& ids) const;
  // The first two dot-separated parts, lower-cased, of a name of at least three non-empty parts.
  static std::optional<std::string> vendorKey(std::string_view name);

  // The finders as the engine's stages take them; `refused` as for findDeviceBackups, and
  // `scanDeadline` (missing: none) the engine's bound on the running scan.
  DeepClean::Finders stages(std::function<void(bool refused)> refused,
                            std::function<double()> scanDeadline = nullptr) const;

  static constexpr double kNoDeadline = std::numeric_limits<double>::infinity();

 private:
  int64_t sizeOf(const std::string& path) const;
  Item itemAt(const IdMaker& ids, const std::string& name, const std::string& path) const;
  // The date in the Mac's locale from the template.
  std::string dateText(double seconds, const char* skeleton) const;
  FreedSpace freed(const std::vector<std::string>& paths, double deadline) const;

  Platform& platform_;
  const Clock& clock_;
  DiskAccess access_;
  SizeOf sizeOf_;
  const std::string home_;
};

}  // namespace zidaz
