// The clean-up finders that judge what they find rather than only measure
// fixed places: build output of code projects, the one walk of the home
// folder with the duplicates and big files it feeds, folders left by removed
// apps, and the installed apps themselves.

#include "base/crypto.h"
#include "base/property_list.h"
#include "cleanup/finders.h"
#include "cleanup/tree_walk.h"
#include "platform/application.h"
#include "platform/file_metadata.h"
#include "platform/path_map.h"
#include "platform/workspace.h"
#include "cleanup/path_checks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>

namespace zidaz {

namespace {

using Item = DeepClean::Item;
using WalkEntry = DeepClean::WalkEntry;

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool beginsWithAny(const std::string& path, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) { return path.starts_with(prefix); });
}

// A name with an extension, as a package's name has: a dot after its first character.
bool hasExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
}

// The entry names of a folder, in byte order; none when it cannot be listed.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A bundle's Info.plist values, none when it cannot be read.
std::optional<JSON> bundleInfo(const std::string& bundle) { return readPropertyList(bundle + "/Contents/Info.plist"); }

std::optional<std::string> nonEmptyString(const JSON& dictionary, const char* key) {
  if (!dictionary.is_object()) return std::nullopt;
  auto found = dictionary.find(key);
  if (found == dictionary.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
    return std::nullopt;
  return found->get<std::string>();
}

// The SHA-256 of a file's contents, read in chunks; none when it cannot be read whole.
std::optional<std::string> contentDigest(const std::string& path, int64_t length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  constexpr size_t kChunk = 1'048'576;
  std::vector<char> chunk(kChunk);
  crypto::Sha256Stream digest;
  int64_t read = 0;
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), kChunk);
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    digest.update(std::string_view(chunk.data(), static_cast<size_t>(got)));
    read += got;
  }
  ::close(fd);
  if (read != length) return std::nullopt;
  return digest.finish();
}

}  // namespace

std::string byteCountText(int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  if (bytes < 0) return "-" + byteCountText(bytes == INT64_MIN ? INT64_MAX : -bytes);
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static constexpr int kDecimals[] = {0, 1, 2, 2, 2, 2};
  // Whole numbers only: the count in steps of the last digit shown, rounded half up.
  const uint64_t count = static_cast<uint64_t>(bytes);
  uint64_t unitSize = 1000;
  for (size_t unit = 0;; ++unit, unitSize *= 1000) {
    uint64_t scale = 1;
    for (int i = 0; i < kDecimals[unit]; ++i) scale *= 10;
    const uint64_t step = unitSize / scale;
    const uint64_t steps = count / step + (count % step >= (step + 1) / 2 ? 1 : 0);
    if (steps >= 1000 * scale && unit + 1 < std::size(kUnits)) continue;
    std::string number = std::to_string(steps / scale);
    if (kDecimals[unit] > 0) {
      std::string fraction = std::to_string(steps % scale);
      fraction.insert(0, static_cast<size_t>(kDecimals[unit]) - fraction.size(), '0');
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
      if (!fraction.empty()) number += "." + fraction;
    }
    return number + " " + kUnits[unit];
  }
}

FreedSpace CleanupFinders::freed(const std::vector<std::string>& paths, double deadline) const {
  return measureFreed(paths, platform_.files, clock_, deadline);
}

std::optional<Item> CleanupFinders::projectNote(const ProjectFiles::Project& project, const IdMaker& ids,
                                                double deadline) const {
  return projectItem(project, freed(project.targets, deadline), ids);
}

std::optional<Item> CleanupFinders::projectItem(const ProjectFiles::Project& project, const FreedSpace& space,
                                                const IdMaker& ids) const {
  if (space.freed + space.shared <= kProjectAtMost) return std::nullopt;
  Item item = Item::of(ids(), project.name, home_, project.folder, space.freed);
  item.targets = project.targets;
  std::vector<std::string> parts;
  if (project.changed) {
    parts.push_back(clock_.now() - *project.changed < kThisWeekSeconds
                        ? std::string("Worked on this week")
                        : "Last worked on " + dateText(*project.changed, "d MMM yyyy"));
  }
  if (space.shared > kSharedNoteAbove) parts.push_back(byteCountText(space.shared) + " more is shared with other copies");
  if (!parts.empty()) item.note = parts.size() == 1 ? parts[0] : parts[0] + ". " + parts[1];
  return item;
}

std::vector<Item> CleanupFinders::findProjectFiles(const IdMaker& ids, double deadline) const {
  std::vector<Item> items;
  for (const auto& project : ProjectFiles(platform_, clock_).find(home_, kProjectBudgetSeconds))
    if (auto item = projectNote(project, ids, deadline)) items.push_back(std::move(*item));
  largestFirst(items);
  return items;
}

std::optional<CleanupFinders::HomeWalk> CleanupFinders::walkHome() const {
  const double deadline = clock_.monotonic() + kWalkSeconds;
  const DiskAccess::Snapshot rules = access_.snapshot();
  HomeWalk walk;
  const bool opened = walkTree(home_, [&](const TreeEntry& entry) {
    if (clock_.monotonic() > deadline) return TreeStep::stop;
    const std::string_view name = entry.name;
    if (name.starts_with(".")) return TreeStep::skip;
    if (entry.depth == 1 && (name == "Library" || name == "Applications")) return TreeStep::skip;
    // Every protected place is a folder at most three levels down: deeper files lie in folders
    // already asked about.
    if ((entry.type == DT_DIR || entry.depth <= 3) && rules.isProtected(entry.path)) return TreeStep::skip;
    if (entry.type == DT_DIR) {
      if (name == "node_modules") return TreeStep::skip;
      struct stat marker {};
      const std::string inside = std::string(name) + "/";
      if (::fstatat(entry.parentFD, (inside + ".git").c_str(), &marker, AT_SYMLINK_NOFOLLOW) == 0 ||
          ::fstatat(entry.parentFD, (inside + "package.json").c_str(), &marker, AT_SYMLINK_NOFOLLOW) == 0)
        walk.projectFolders.push_back(entry.path + "/");
      // A package (an app bundle, a photo library) is one entry, never entered.
      if (hasExtension(name) && platform_.workspace.isPackage(entry.path)) return TreeStep::skip;
      return TreeStep::descend;
    }
    if (entry.type != DT_REG) return TreeStep::skip;
    struct stat status {};
    if (::fstatat(entry.parentFD, entry.name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
      return TreeStep::skip;
    const int64_t size = static_cast<int64_t>(status.st_blocks) * 512;
    if (size < kWalkFloor) return TreeStep::skip;
    // Its content lives only in cloud storage: moving it frees nothing here.
    if (platform_.files.isDataless(entry.path)) return TreeStep::skip;
    if (size <= kInProjectAtMost && beginsWithAny(entry.path, walk.projectFolders)) return TreeStep::skip;
    walk.entries.push_back({entry.path, size,
                            static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9});
    return TreeStep::skip;
  });
  if (!opened) return std::nullopt;
  return walk;
}

bool CleanupFinders::keeperFirst(const WalkEntry& a, const WalkEntry& b, const std::vector<std::string>& preferred) {
  const bool aPreferred = beginsWithAny(a.path, preferred);
  const bool bPreferred = beginsWithAny(b.path, preferred);
  if (aPreferred != bPreferred) return !aPreferred;
  // A missing date counts as the distant future.
  const double aDate = a.date.value_or(std::numeric_limits<double>::infinity());
  const double bDate = b.date.value_or(std::numeric_limits<double>::infinity());
  return aDate < bDate;
}

std::vector<Item> CleanupFinders::findDuplicates(const std::vector<WalkEntry>& entries,
                                                 const std::vector<std::string>& projectFolders, const IdMaker& ids,
                                                 double deadline, Comparison comparison) const {
  const double until = std::min(deadline, clock_.monotonic() + kDuplicatesSeconds);
  auto overdue = [&] { return clock_.monotonic() > until; };
  const std::vector<std::string> preferred = {home_ + "/Downloads/", home_ + "/Desktop/"};

  std::vector<WalkEntry> outside;
  for (const auto& entry : entries)
    if (!beginsWithAny(entry.path, projectFolders)) outside.push_back(entry);
  auto byLength = DeepClean::groupByLength(outside);

  std::vector<Item> items;
  for (auto group = byLength.rbegin(); group != byLength.rend(); ++group) {
    const int64_t length = group->first;
    std::vector<WalkEntry>& files = group->second;
    if (length <= 0 || files.size() < 2) continue;
    if (overdue()) break;
    std::stable_sort(files.begin(), files.end(),
                     [&](const WalkEntry& a, const WalkEntry& b) { return keeperFirst(a, b, preferred); });

    // Digests let most comparisons end without reading two files; a pair whose digests agree is
    // still compared byte for byte, and a file without one is compared as the pairwise way does.
    std::map<std::string, std::string> digests;
    if (comparison == Comparison::grouped && files.size() > 2)
      for (const auto& file : files) {
        if (overdue()) break;
        if (auto digest = contentDigest(file.path, length)) digests[file.path] = std::move(*digest);
      }
    auto same = [&](const WalkEntry& file, const WalkEntry& keeper) {
      auto one = digests.find(file.path), two = digests.find(keeper.path);
      if (one != digests.end() && two != digests.end() && one->second != two->second) return false;
      return sameContents(file.path, keeper.path);
    };

    while (files.size() >= 2 && !overdue()) {
      const WalkEntry keeper = files.front();
      std::vector<WalkEntry> stayed;
      for (size_t i = 1; i < files.size(); ++i) {
        const WalkEntry& file = files[i];
        if (!same(file, keeper)) {
          stayed.push_back(file);
          continue;
        }
        // A copy whose blocks another file shares (a clone, a second hard link) frees nothing.
        if (freed({file.path}, deadline).freed <= 0) continue;
        Item item = Item::of(ids(), fileNameOf(file.path), home_, file.path, file.size);
        item.place = placeText(home_, folderOf(file.path));
        item.note = "Same as " + fileNameOf(keeper.path) + " in " + placeText(home_, folderOf(keeper.path));
        item.keeper = keeper.path;
        item.stamp = modificationDate(file.path);
        items.push_back(std::move(item));
      }
      files = std::move(stayed);
    }
  }
  largestFirst(items);
  if (items.size() > kMostDuplicates) items.resize(kMostDuplicates);
  return items;
}

Item CleanupFinders::largeFileItem(const WalkEntry& entry, const IdMaker& ids) const {
  Item item = Item::of(ids(), fileNameOf(entry.path), home_, entry.path, entry.size);
  item.place = placeText(home_, folderOf(entry.path));
  item.note = lastUseNote(entry.path);
  return item;
}

std::vector<Item> CleanupFinders::findLargeFiles(const std::vector<WalkEntry>& entries, const IdMaker& ids,
                                                 double deadline) const {
  const double cutOff = clock_.now() - kOldSeconds;
  std::vector<WalkEntry> kept;
  for (const auto& entry : entries) {
    const double date = entry.date.value_or(std::numeric_limits<double>::infinity());
    if (!(entry.size > kBigAbove || (entry.size >= kOldAtLeast && date < cutOff))) continue;
    if (freed({entry.path}, deadline).freed > 0) kept.push_back(entry);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const WalkEntry& a, const WalkEntry& b) { return a.size > b.size; });
  if (kept.size() > kMostLarge) kept.resize(kMostLarge);
  std::vector<Item> items;
  for (const auto& entry : kept) items.push_back(largeFileItem(entry, ids));
  return items;
}

std::string CleanupFinders::lastUseNote(const std::string& path) const {
  auto used = lastUsedDate(path);
  if (!used) return "No record of use";
  if (clock_.now() - *used > kRecentUseSeconds) return "Not opened since " + dateText(*used, "MMMM yyyy");
  return "Opened " + dateText(*used, "d MMM yyyy");
}

std::optional<std::string> CleanupFinders::vendorKey(std::string_view name) {
  std::vector<std::string_view> parts;
  for (size_t at = 0; at <= name.size();) {
    size_t dot = name.find('.', at);
    if (dot == std::string_view::npos) dot = name.size();
    if (dot > at) parts.push_back(name.substr(at, dot - at));
    at = dot + 1;
  }
  if (parts.size() < 3) return std::nullopt;
  std::string key = std::string(parts[0]) + "." + std::string(parts[1]);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

std::vector<Item> CleanupFinders::findOrphans(const IdMaker& ids) const {
  std::set<std::string> known = {"com.apple"};
  for (const char* maker : kMakerVendorKeys) known.insert(maker);
  auto addBundle = [&](const std::string& bundle) {
    auto info = bundleInfo(bundle);
    auto identifier = info ? nonEmptyString(*info, "CFBundleIdentifier") : std::nullopt;
    if (auto key = identifier ? vendorKey(*identifier) : std::nullopt) known.insert(*key);
  };
  for (const std::string& folder : {platform_.paths.system("/Applications").string(),
                                    platform_.paths.system("/Applications/Utilities").string(),
                                    platform_.paths.system("/Applications/Setapp").string(), home_ + "/Applications"}) {
    for (const auto& name : namesIn(folder)) {
      const std::string path = folder + "/" + name;
      if (extensionOf(name) == "app") {
        addBundle(path);
        continue;
      }
      for (const auto& inner : namesIn(path))
        if (extensionOf(inner) == "app") addBundle(path + "/" + inner);
    }
  }
  for (const std::string& folder : {home_ + "/Library/LaunchAgents", platform_.paths.system("/Library/LaunchAgents").string(),
                                    platform_.paths.system("/Library/LaunchDaemons").string()})
    for (const auto& name : namesIn(folder))
      if (auto key = vendorKey(name)) known.insert(*key);

  const std::string support = home_ + "/Library/Application Support";
  std::vector<Item> items;
  for (const auto& name : namesIn(support)) {
    const std::string path = support + "/" + name;
    if (!isFolder(path)) continue;
    auto key = vendorKey(name);
    if (!key || known.contains(*key)) continue;
    if (platform_.workspace.applicationURL(name)) continue;
    const int64_t bytes = sizeOf(path);
    if (bytes <= kOrphanAbove) continue;
    Item item = Item::of(ids(), name, home_, path, bytes);
    if (auto changed = modificationDate(path)) item.note = "Last changed " + dateText(*changed, "MMMM yyyy");
    items.push_back(std::move(item));
  }
  largestFirst(items);
  return items;
}

std::vector<Item> CleanupFinders::findApps(const IdMaker& ids) const {
  const std::string own = platform_.application.bundleIdentifier().value_or(kAgentBundleIdentifier);
  std::vector<Item> items;
  for (const std::string& folder : {platform_.paths.system("/Applications").string(), home_ + "/Applications"}) {
    for (const auto& fileName : namesIn(folder)) {
      if (extensionOf(fileName) != "app") continue;
      const std::string path = folder + "/" + fileName;
      auto info = bundleInfo(path);
      auto identifier = info ? nonEmptyString(*info, "CFBundleIdentifier") : std::nullopt;
      if (!identifier || identifier->starts_with("com.apple.") || *identifier == own ||
          fileName.starts_with("Install macOS"))
        continue;
      const std::string stem = withoutExtension(fileName);
      const std::string name =
          nonEmptyString(*info, "CFBundleDisplayName").value_or(nonEmptyString(*info, "CFBundleName").value_or(stem));
      Item item = Item::of(ids(), name, home_, path, sizeOf(path));
      item.bundleID = *identifier;
      item.lastUsed = lastUsedDate(path);
      item.note = lastUseNote(path);
      item.leftovers = leftovers(*identifier, stem);
      items.push_back(std::move(item));
    }
  }
  largestFirst(items);
  return items;
}

}  // namespace zidaz
