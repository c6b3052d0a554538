#include "cleanup/finders.h"

#include "base/property_list.h"
#include "base/text.h"
#include "cleanup/folder_walk.h"
#include "cleanup/web_caches.h"
#include "platform/current_locale.h"
#include "platform/file_metadata.h"
#include "platform/path_map.h"
#include "platform/privacy.h"
#include "platform/spotlight.h"
#include "cleanup/path_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>

namespace zidaz {

namespace {

using Item = DeepClean::Item;

// The folders inside Library/Caches that the developer caches own.
const std::set<std::string, std::less<>>& devToolCacheNames() {
  static const std::set<std::string, std::less<>> names = {"Homebrew", "pip", "Yarn", "CocoaPods", "org.swift.swiftpm"};
  return names;
}

struct Place {
  const char* name;
  const char* path;
};

constexpr Place kDeveloperCaches[] = {
    {"Xcode build files", "Library/Developer/Xcode/DerivedData"},
    {"Xcode device support", "Library/Developer/Xcode/iOS DeviceSupport"},
    {"Simulator caches", "Library/Developer/CoreSimulator/Caches"},
    {"npm download cache", ".npm/_cacache"},
    {"Homebrew downloads", "Library/Caches/Homebrew"},
    {"pip cache", "Library/Caches/pip"},
    {"Yarn cache", "Library/Caches/Yarn"},
    {"pnpm store", "Library/pnpm/store"},
    {"CocoaPods cache", "Library/Caches/CocoaPods"},
    {"Gradle caches", ".gradle/caches"},
    {"Bun cache", ".bun/install/cache"},
    {"uv cache", ".cache/uv"},
    {"Cargo download cache", ".cargo/registry/cache"},
    {"Go module cache", "go/pkg/mod/cache"},
    {"Swift Package Manager cache", "Library/Caches/org.swift.swiftpm"},
};

constexpr Place kModelPlaces[] = {
    {"Ollama models", ".ollama/models"},
    {"LM Studio models", ".lmstudio/models"},
    {"LM Studio models", ".cache/lm-studio/models"},
    {"Whisper models", ".cache/whisper"},
    {"PyTorch models", ".cache/torch/hub"},
};

// The leftover folders of the home folder's Library, and how a candidate's last component is made.
enum class By { id, name };
struct LeftoverRow {
  const char* folder;
  By by;
  const char* suffix;
};
constexpr LeftoverRow kLeftovers[] = {
    {"Application Support", By::id, ""}, {"Application Support", By::name, ""}, {"Caches", By::id, ""},
    {"Caches", By::name, ""},           {"Preferences", By::id, ".plist"},     {"Saved Application State", By::id, ".savedState"},
    {"HTTPStorages", By::id, ""},       {"WebKit", By::id, ""},                {"Logs", By::name, ""},
};

// A name that stays one entry of the folder it is joined to: not empty, no "." or "..", no "/".
bool isOneComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool isInstallerExtension(const std::string& lowered) {
  return lowered == "dmg" || lowered == "pkg" || lowered == "ipsw" || lowered == "xip";
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The entry names of a folder (hidden ones included) in byte order; none when it cannot be opened as a folder.
std::optional<std::vector<std::string>> listing(const std::string& folder) {
  FolderHandle handle = FolderHandle::open(folder);
  if (!handle.isOpen()) return std::nullopt;
  std::vector<std::string> names = handle.names();
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> listed(const std::string& folder) { return listing(folder).value_or(std::vector<std::string>()); }

// A property list's date, as the reader gives it ("2024-06-15T12:00:00Z"), in seconds since 1970.
std::optional<double> plistDate(const JSON& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  std::tm parts{};
  char zone = 0;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone, &consumed) != 7 ||
      zone != 'Z' || static_cast<size_t>(consumed) != text.size())
    return std::nullopt;
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<double>(::timegm(&parts));
}

std::optional<std::string> stringAt(const JSON& dictionary, const char* key) {
  if (!dictionary.is_object()) return std::nullopt;
  auto found = dictionary.find(key);
  if (found == dictionary.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

JSON infoOf(const std::string& folder) { return readPropertyList(folder + "/Info.plist").value_or(JSON()); }

}  // namespace

CleanupFinders::CleanupFinders(Platform& platform, const Clock& clock, SizeOf sizeOf)
    : platform_(platform),
      clock_(clock),
      access_(platform, clock),
      sizeOf_(std::move(sizeOf)),
      home_(access_.standardizedPath(platform.home.string())) {}

int64_t CleanupFinders::sizeOf(const std::string& path) const {
  return sizeOf_ ? sizeOf_(path, DeepClean::kSizeLimitSeconds) : access_.folderSize(path, DeepClean::kSizeLimitSeconds);
}

Item CleanupFinders::itemAt(const IdMaker& ids, const std::string& name, const std::string& path) const {
  const int64_t bytes = sizeOf(path);
  return Item::of(ids(), name, home_, path, bytes);
}

std::string CleanupFinders::dateText(double seconds, const char* skeleton) const {
  return localizedDate(seconds, skeleton, platform_.locale.identifier());
}

std::optional<std::string> CleanupFinders::downloadedNote(const std::string& path) const {
  auto added = platform_.files.dateAdded(path);
  if (!added) return std::nullopt;
  return "Downloaded " + dateText(*added, "MMMM yyyy");
}

std::vector<Item> CleanupFinders::findAppCaches(const IdMaker& ids) const {
  const std::string caches = home_ + "/Library/Caches";
  std::vector<std::string> kept;
  int64_t total = 0;
  for (const auto& name : listed(caches)) {
    if (name.starts_with("com.apple.") || name.starts_with(".") || devToolCacheNames().contains(name)) continue;
    kept.push_back(caches + "/" + name);
    total += sizeOf(kept.back());
  }
  if (total <= kCachesAbove) return {};
  Item item = Item::of(ids(), "App caches", home_, caches, total, true);
  item.targets = std::move(kept);
  return {item};
}

std::vector<Item> CleanupFinders::findDeveloperCaches(const IdMaker& ids) const {
  std::vector<Item> items;
  for (const Place& row : kDeveloperCaches) {
    const std::string path = home_ + "/" + row.path;
    if (!pathExists(path)) continue;
    const int64_t bytes = sizeOf(path);
    if (bytes <= kCachesAbove) continue;
    items.push_back(Item::of(ids(), row.name, home_, path, bytes, true));
  }
  largestFirst(items);
  return items;
}

std::vector<Item> CleanupFinders::findOldDownloads(const IdMaker& ids) const {
  const std::string downloads = home_ + "/Downloads";
  if (access_.isProtected(downloads)) return {};
  const double cutOff = clock_.now() - kOldDownloadSeconds;
  std::vector<Item> items;
  for (const auto& name : listed(downloads)) {
    if (name.starts_with(".")) continue;
    const std::string path = downloads + "/" + name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) continue;
    std::optional<double> date = platform_.files.dateAdded(path);
    if (!date) date = platform_.files.creationDate(path);
    if (!date || !(*date < cutOff)) continue;
    if (isInstallerExtension(lowered(extensionOf(name)))) continue;
    const int64_t bytes = sizeOf(path);
    if (bytes <= kDownloadAbove) continue;
    Item item = Item::of(ids(), name, home_, path, bytes);
    item.note = "Downloaded " + dateText(*date, "MMMM yyyy");
    items.push_back(std::move(item));
  }
  largestFirst(items);
  if (items.size() > kMostOldDownloads) items.resize(kMostOldDownloads);
  return items;
}

std::vector<Item> CleanupFinders::findInstallers(const IdMaker& ids) const {
  std::vector<Item> items;
  for (const std::string& folder : {platform_.paths.system("/Applications").string(), home_ + "/Applications"})
    for (const auto& name : listed(folder))
      if (name.starts_with("Install macOS") && extensionOf(name) == "app")
        items.push_back(itemAt(ids, withoutExtension(name), folder + "/" + name));

  const std::string downloads = home_ + "/Downloads";
  if (!access_.isProtected(downloads)) {
    for (const auto& name : listed(downloads)) {
      if (!isInstallerExtension(lowered(extensionOf(name)))) continue;
      const std::string path = downloads + "/" + name;
      const int64_t bytes = sizeOf(path);
      if (bytes <= kInstallerFileAbove) continue;
      Item item = Item::of(ids(), name, home_, path, bytes);
      item.note = downloadedNote(path);
      items.push_back(std::move(item));
    }
  }

  const std::string updates = home_ + "/Library/iTunes/iPhone Software Updates";
  for (const auto& name : listed(updates))
    if (extensionOf(name) == "ipsw") items.push_back(itemAt(ids, name, updates + "/" + name));
  largestFirst(items);
  return items;
}

std::vector<Item> CleanupFinders::findAIModels(const IdMaker& ids) const {
  std::vector<std::pair<std::string, std::string>> candidates;
  for (const Place& place : kModelPlaces) candidates.emplace_back(place.name, home_ + "/" + place.path);
  const std::string hub = home_ + "/.cache/huggingface/hub";
  for (const auto& entry : listed(hub)) {
    if (!entry.starts_with("models--")) continue;
    std::string name = entry.substr(8);
    for (size_t at = 0; (at = name.find("--", at)) != std::string::npos; ++at) name.replace(at, 2, "/");
    candidates.emplace_back(name, hub + "/" + entry);
  }
  std::vector<Item> items;
  for (const auto& [name, path] : candidates) {
    if (!pathExists(path)) continue;
    const int64_t bytes = sizeOf(path);
    if (bytes <= kModelAbove) continue;
    items.push_back(Item::of(ids(), name, home_, path, bytes));
  }
  largestFirst(items);
  return items;
}

std::vector<Item> CleanupFinders::findMailAttachments(const IdMaker& ids) const {
  const std::string folder = home_ + "/Library/Mail Downloads";
  if (!pathExists(folder)) return {};
  const int64_t bytes = sizeOf(folder);
  if (bytes <= kCachesAbove) return {};
  return {Item::of(ids(), "Opened attachments", home_, folder, bytes, true)};
}

std::vector<Item> CleanupFinders::findXcodeArchives(const IdMaker& ids) const {
  const std::string archives = home_ + "/Library/Developer/Xcode/Archives";
  std::vector<Item> items;
  for (const auto& day : listed(archives)) {
    const std::string dayFolder = archives + "/" + day;
    for (const auto& name : listed(dayFolder)) {
      if (extensionOf(name) != "xcarchive") continue;
      const std::string path = dayFolder + "/" + name;
      const JSON info = infoOf(path);
      std::string title = stringAt(info, "Name").value_or(withoutExtension(name));
      if (info.is_object() && info.contains("ApplicationProperties") && info["ApplicationProperties"].is_object()) {
        const JSON& properties = info["ApplicationProperties"];
        if (auto version = stringAt(properties, "CFBundleShortVersionString")) title += " " + *version;
        if (auto build = stringAt(properties, "CFBundleVersion")) title += " (" + *build + ")";
      }
      Item item = itemAt(ids, title, path);
      if (auto built = info.is_object() ? plistDate(info.value("CreationDate", JSON())) : std::nullopt)
        item.note = "Built " + dateText(*built, "d MMM yyyy");
      items.push_back(std::move(item));
    }
  }
  largestFirst(items);
  return items;
}

std::vector<Item> CleanupFinders::findDeviceBackups(const IdMaker& ids,
                                                    const std::function<void(bool refused)>& refused) const {
  const std::string backups = home_ + "/Library/Application Support/MobileSync/Backup";
  if (!pathExists(backups)) return {};
  // Without Full Disk Access the Mac refuses this listing.
  std::optional<std::vector<std::string>> names;
  if (!platform_.privacy.refusesRead(backups)) names = listing(backups);
  if (refused) refused(!names);
  if (!names) return {};
  std::vector<Item> items;
  for (const auto& name : *names) {
    const std::string path = backups + "/" + name;
    if (!isFolder(path)) continue;
    const JSON info = infoOf(path);
    Item item = itemAt(ids, stringAt(info, "Device Name").value_or("A device"), path);
    if (auto date = info.is_object() ? plistDate(info.value("Last Backup Date", JSON())) : std::nullopt)
      item.note = "Backed up " + dateText(*date, "d MMM yyyy");
    items.push_back(std::move(item));
  }
  largestFirst(items);
  return items;
}

std::vector<DeepClean::Leftover> CleanupFinders::leftovers(const std::string& bundleID, const std::string& name) const {
  const std::filesystem::path library = std::filesystem::path(home_) / "Library";
  std::vector<DeepClean::Leftover> found;
  for (const LeftoverRow& row : kLeftovers) {
    const std::string& piece = row.by == By::id ? bundleID : name;
    // A name from an app's own Info.plist or file name must not reach outside its row's folder.
    if (!isOneComponent(piece)) continue;
    const std::filesystem::path folder = library / row.folder;
    const std::filesystem::path candidate = folder / (piece + row.suffix);
    if (candidate.lexically_normal().parent_path() != folder.lexically_normal()) continue;
    struct stat status {};
    if (::lstat(candidate.c_str(), &status) != 0) continue;
    const std::string path = candidate.string();
    if (std::any_of(found.begin(), found.end(), [&](const DeepClean::Leftover& seen) { return seen.path == path; }))
      continue;
    found.push_back({path, sizeOf(path)});
  }
  return found;
}

std::optional<double> CleanupFinders::lastUsedDate(const std::string& path) const {
  return platform_.spotlight.lastUsedDate(path);
}

DeepClean::Finders CleanupFinders::stages(std::function<void(bool refused)> refused,
                                          std::function<double()> scanDeadline) const {
  DeepClean::Finders finders;
  auto bound = [scanDeadline = std::move(scanDeadline)] { return scanDeadline ? scanDeadline() : kNoDeadline; };
  // The project folders the walk met, read by the duplicates stage of the same scan; both run on the
  // engine's queue, one after the other.
  auto projectFolders = std::make_shared<std::vector<std::string>>();
  finders.projectFiles = [this, bound](const IdMaker& ids) { return findProjectFiles(ids, bound()); };
  finders.walkHome = [this, projectFolders] {
    auto walk = walkHome();
    if (!walk) return std::vector<WalkEntry>();
    *projectFolders = std::move(walk->projectFolders);
    return std::move(walk->entries);
  };
  finders.duplicates = [this, bound, projectFolders](const std::vector<WalkEntry>& entries, const IdMaker& ids) {
    return findDuplicates(entries, *projectFolders, ids, bound());
  };
  finders.large = [this, bound](const std::vector<WalkEntry>& entries, const IdMaker& ids) {
    return findLargeFiles(entries, ids, bound());
  };
  finders.orphans = [this](const IdMaker& ids) { return findOrphans(ids); };
  finders.apps = [this](const IdMaker& ids) { return findApps(ids); };
  finders.localSnapshots = [this] { return hasLocalSnapshots(platform_); };
  finders.webCaches = [this] { return WebCaches::find(home_, access_); };
  finders.appCaches = [this](const IdMaker& ids) { return findAppCaches(ids); };
  finders.developerCaches = [this](const IdMaker& ids) { return findDeveloperCaches(ids); };
  finders.oldDownloads = [this](const IdMaker& ids) { return findOldDownloads(ids); };
  finders.installers = [this](const IdMaker& ids) { return findInstallers(ids); };
  finders.aiModels = [this](const IdMaker& ids) { return findAIModels(ids); };
  finders.mail = [this](const IdMaker& ids) { return findMailAttachments(ids); };
  finders.archives = [this](const IdMaker& ids) { return findXcodeArchives(ids); };
  finders.backups = [this, refused = std::move(refused)](const IdMaker& ids) { return findDeviceBackups(ids, refused); };
  finders.sizeOf = sizeOf_;
  return finders;
}

}  // namespace zidaz
