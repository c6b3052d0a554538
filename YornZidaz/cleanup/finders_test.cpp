#include "cleanup/finders.h"

#include "base/file_io.h"
#include "cleanup/testing/disk_fixtures.h"
#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace zidaz {
namespace {

namespace fs = std::filesystem;
using Item = DeepClean::Item;
using testing::allocateBytes;

constexpr double kDay = 86'400;

// A property list of one dictionary, written out from its XML body.
void writePlist(const fs::path& file, const std::string& body) {
  fs::create_directories(file.parent_path());
  writeFileAtomically(file, R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" + body +
                                "</dict></plist>");
}

class FindersTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher, {{"locale", "en_US"}}};
  const fs::path home = mac.home.path();
  const double now = dispatcher.clock().now();
  // Measured for real, folderSize over what allocateBytes reserved.
  CleanupFinders measured{mac.platform, dispatcher.clock()};
  // Measured from this table, for the sizes a file system cannot take exactly (a floor to the byte).
  std::map<std::string, int64_t> sizes;
  CleanupFinders tabled{mac.platform, dispatcher.clock(), [this](const std::string& path, double limit) {
                          EXPECT_EQ(limit, 120);
                          auto found = sizes.find(path);
                          return found == sizes.end() ? int64_t{0} : found->second;
                        }};
  int64_t counter = 0;
  DeepClean::IdMaker ids = [this] { return DeepClean::newItemId(counter, 1); };

  // A folder of the table's size.
  void sized(const std::string& relative, int64_t bytes) {
    fs::create_directories(home / relative);
    sizes[(home / relative).string()] = bytes;
  }
  void describe(const std::string& section, const std::string& key, JSON value) {
    mac.mac.change([&](JSON& model) { model[section][key] = std::move(value); });
  }
  void allowDownloads(bool allowed) {
    DiskAccess::saveCleanupFolders(mac.platform.defaults, allowed ? std::set<std::string>{"Downloads"} : std::set<std::string>{});
  }
  int64_t du(const fs::path& path) { return testing::duBytes(path); }

  static std::vector<std::string> names(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.name);
    return out;
  }
};

TEST_F(FindersTest, AppCachesLeaveOutApplesHiddenAndDeveloperFoldersAndStandForWhatTheyKeep) {
  for (const char* name : {"com.apple.Safari", ".hidden", "Homebrew"})
    ASSERT_TRUE(allocateBytes(home / "Library/Caches" / name / "blob", 30'000'000));
  ASSERT_TRUE(allocateBytes(home / "Library/Caches/org.sample.app/blob", 25'000'000));
  auto items = measured.findAppCaches(ids);
  ASSERT_EQ(items.size(), 1u);
  const Item& item = items[0];
  EXPECT_EQ(item.name, "App caches");
  EXPECT_EQ(item.place, "~/Library/Caches");
  EXPECT_EQ(item.url, (home / "Library/Caches").string());
  EXPECT_EQ(item.bytes, du(home / "Library/Caches/org.sample.app"));
  EXPECT_TRUE(item.contentsOnly);
  EXPECT_EQ(item.targets, std::vector<std::string>{(home / "Library/Caches/org.sample.app").string()});
  EXPECT_EQ(item.id, "c1-1");
  EXPECT_FALSE(item.note);

  // The floor is strict, over the kept folders' total.
  sized("Library/Caches/org.sample.app", 12'000'000);
  sized("Library/Caches/net.other", 8'000'000);
  sized("Library/Caches/Homebrew", 90'000'000);
  EXPECT_TRUE(tabled.findAppCaches(ids).empty());
  sized("Library/Caches/net.other", 8'000'001);
  ASSERT_EQ(tabled.findAppCaches(ids).size(), 1u);
  EXPECT_EQ(tabled.findAppCaches(ids)[0].bytes, 20'000'001);
}

TEST_F(FindersTest, DeveloperCachesAboveTheirFloorLargestFirstEqualSizesInTableOrder) {
  sized("Library/Developer/Xcode/DerivedData", 20'000'000);
  sized(".npm/_cacache", 20'000'001);
  sized("Library/Caches/Yarn", 40'000'000);
  sized("Library/Caches/pip", 40'000'000);
  sized("go/pkg/mod/cache", 90'000'000);
  sizes[(home / ".cargo/registry/cache").string()] = 90'000'000;  // measured big, but not there
  sized("Library/Mail Downloads", 20'000'001);
  auto items = tabled.findDeveloperCaches(ids);
  EXPECT_EQ(names(items),
            (std::vector<std::string>{"Go module cache", "pip cache", "Yarn cache", "npm download cache"}));
  for (const auto& item : items) EXPECT_TRUE(item.contentsOnly) << item.name;
  EXPECT_EQ(items[3].place, "~/.npm/_cacache");

  auto mail = tabled.findMailAttachments(ids);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].name, "Opened attachments");
  EXPECT_TRUE(mail[0].contentsOnly);
  sized("Library/Mail Downloads", 20'000'000);
  EXPECT_TRUE(tabled.findMailAttachments(ids).empty());
}

TEST_F(FindersTest, OldDownloadsAreThoseAddedOrElseCreatedMoreThanThirtyDaysAgo) {
  allowDownloads(true);
  const fs::path downloads = home / "Downloads";
  const struct {
    const char* name;
    off_t bytes;
    std::optional<double> addedDaysAgo, createdDaysAgo;
    bool listed;
  } cases[] = {
      {"old.zip", 1'000'001, 31, {}, true},
      {"recent.zip", 1'000'001, 29, {}, false},
      {"created.zip", 3'000'000, {}, 40, true},        // no date added: the creation date counts
      {"added-wins.zip", 3'000'000, 10, 40, false},    // the date added comes first
      {"small.zip", 900'000, 40, {}, false},           // not above 1,000,000 bytes as measured
      {".hidden.zip", 5'000'000, 40, {}, false},
      {"tool.DMG", 60'000'000, 40, {}, false},         // an installer
      {"Folder/inside.bin", 2'500'000, {}, {}, false}, // the folder is dated below
  };
  for (const auto& test : cases) {
    ASSERT_TRUE(allocateBytes(downloads / test.name, test.bytes));
  }
  mac.mac.change([&](JSON& model) {
    for (const auto& test : cases) {
      const std::string key = std::string("Downloads/") + test.name;
      if (test.addedDaysAgo) model["files"]["added"][key] = now - *test.addedDaysAgo * kDay;
      if (test.createdDaysAgo) model["files"]["created"][key] = now - *test.createdDaysAgo * kDay;
    }
    model["files"]["added"]["Downloads/Folder"] = now - 50 * kDay;
  });

  auto items = measured.findOldDownloads(ids);
  // The folder is measured whole; the clock stands at 14 November 2023.
  EXPECT_EQ(names(items), (std::vector<std::string>{"created.zip", "Folder", "old.zip"}));
  for (const auto& item : items) EXPECT_EQ(item.bytes, du(item.url)) << item.name;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].note, "Downloaded October 2023");
  EXPECT_EQ(items[1].note, "Downloaded September 2023");
  EXPECT_EQ(items[2].place, "~/Downloads/old.zip");
  EXPECT_FALSE(items[2].contentsOnly);

  allowDownloads(false);
  EXPECT_TRUE(measured.findOldDownloads(ids).empty());
}

TEST_F(FindersTest, InstallersFromTheApplicationsFoldersDownloadsAndDeviceUpdates) {
  const fs::path root = home / "mac";
  describe("paths", "root", root.string());
  ASSERT_TRUE(allocateBytes(root / "Applications/Install macOS Test.app/Contents/payload", 30'000));
  fs::create_directories(root / "Applications/Install macOS Beta.APP");
  fs::create_directories(root / "Applications/Installer Helper.app");
  fs::create_directories(home / "Applications/Install macOS Mine.app");
  ASSERT_TRUE(allocateBytes(home / "Downloads/tool.DMG", 50'100'000));
  ASSERT_TRUE(allocateBytes(home / "Downloads/undated.pkg", 50'200'000));
  ASSERT_TRUE(allocateBytes(home / "Downloads/small.xip", 40'000'000));
  ASSERT_TRUE(allocateBytes(home / "Downloads/movie.mov", 60'000'000));
  ASSERT_TRUE(allocateBytes(home / "Library/iTunes/iPhone Software Updates/update.ipsw", 10'000));
  ASSERT_TRUE(allocateBytes(home / "Library/iTunes/iPhone Software Updates/update.IPSW", 10'000));
  describe("files", "added", {{"Downloads/tool.DMG", now - 2 * kDay}});

  allowDownloads(true);
  auto items = measured.findInstallers(ids);
  // No floor for the apps and the device updates, whatever their size.
  EXPECT_EQ(names(items), (std::vector<std::string>{"undated.pkg", "tool.DMG", "Install macOS Test", "update.ipsw",
                                                    "Install macOS Mine"}));
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[1].note, "Downloaded November 2023");
  EXPECT_FALSE(items[0].note);
  EXPECT_EQ(items[2].url, (root / "Applications/Install macOS Test.app").string());
  EXPECT_EQ(items[2].bytes, du(root / "Applications/Install macOS Test.app"));

  allowDownloads(false);
  EXPECT_EQ(names(measured.findInstallers(ids)),
            (std::vector<std::string>{"Install macOS Test", "update.ipsw", "Install macOS Mine"}));
}

TEST_F(FindersTest, AIModelsFromTheirPlacesAndTheHuggingFaceHub) {
  sized(".ollama/models", 50'000'000);
  sized(".lmstudio/models", 70'000'000);
  sized(".cache/lm-studio/models", 80'000'000);
  sized(".cache/whisper", 60'000'000);
  sized(".cache/huggingface/hub/models--openai--whisper-small", 60'000'000);
  sized(".cache/huggingface/hub/datasets--x", 90'000'000);
  auto items = tabled.findAIModels(ids);
  EXPECT_EQ(names(items),
            (std::vector<std::string>{"LM Studio models", "LM Studio models", "Whisper models", "openai/whisper-small"}));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].place, "~/.cache/lm-studio/models");
  EXPECT_EQ(items[3].place, "~/.cache/huggingface/hub/models--openai--whisper-small");
}

TEST_F(FindersTest, ArchivesAreNamedFromTheirInfoOrTheirFolder) {
  const fs::path archives = home / "Library/Developer/Xcode/Archives";
  writePlist(archives / "2024-06-15/MyApp 6-15-24.xcarchive/Info.plist",
             "<key>Name</key><string>MyApp</string><key>ApplicationProperties</key><dict>"
             "<key>CFBundleShortVersionString</key><string>2.1</string><key>CFBundleVersion</key><string>57</string>"
             "</dict><key>CreationDate</key><date>2024-06-15T12:00:00Z</date>");
  writePlist(archives / "2024-06-15/Broken.xcarchive/Info.plist", "<key>Name</key>");
  writePlist(archives / "2024-06-16/Version.xcarchive/Info.plist",
             "<key>ApplicationProperties</key><dict><key>CFBundleVersion</key><string>9</string></dict>"
             "<key>CreationDate</key><string>soon</string>");
  fs::create_directories(archives / "2024-06-16/Bare.xcarchive");
  fs::create_directories(archives / "2024-06-16/Other.XCARCHIVE");
  ASSERT_TRUE(allocateBytes(archives / "loose.xcarchive", 4096));
  // The others measure 0 here: no floor, equal sizes in the order found.
  sizes[(archives / "2024-06-15/MyApp 6-15-24.xcarchive").string()] = 300;
  auto items = tabled.findXcodeArchives(ids);
  EXPECT_EQ(names(items), (std::vector<std::string>{"MyApp 2.1 (57)", "Broken", "Bare", "Version (9)"}));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].note, "Built Jun 15, 2024");
  EXPECT_EQ(items[0].place, "~/Library/Developer/Xcode/Archives/2024-06-15/MyApp 6-15-24.xcarchive");
  for (size_t i = 1; i < items.size(); ++i) EXPECT_FALSE(items[i].note) << items[i].name;
}

TEST_F(FindersTest, BackupsAreNamedByTheirDeviceAndARefusedListingAsksForFullDiskAccess) {
  const fs::path backups = home / "Library/Application Support/MobileSync/Backup";
  std::vector<bool> told;
  auto tell = [&told](bool refused) { told.push_back(refused); };
  EXPECT_TRUE(tabled.findDeviceBackups(ids, tell).empty());
  EXPECT_TRUE(told.empty()) << "a missing folder leaves the flag as it is";

  writePlist(backups / "00008101/Info.plist",
             "<key>Device Name</key><string>Ann's iPhone</string><key>Last Backup Date</key><date>2024-06-15T12:00:00Z</date>");
  writePlist(backups / "00008102/Info.plist", "<key>Product Type</key><string>iPad</string>");
  ASSERT_TRUE(allocateBytes(backups / "Manifest.db", 4096));
  sizes[(backups / "00008102").string()] = 10;
  describe("privacy", "refused", JSON::array({"Library/Application Support/MobileSync/Backup"}));
  EXPECT_TRUE(tabled.findDeviceBackups(ids, tell).empty());
  describe("privacy", "refused", JSON::array());
  auto items = tabled.findDeviceBackups(ids, tell);
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  EXPECT_EQ(names(items), (std::vector<std::string>{"A device", "Ann's iPhone"}));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_FALSE(items[0].note);
  EXPECT_EQ(items[1].note, "Backed up Jun 15, 2024");
  EXPECT_EQ(items[1].bytes, 0);
}

TEST_F(FindersTest, LeftoversInCandidateOrderEachPathOnce) {
  const fs::path library = home / "Library";
  for (const char* path : {"Logs/Sample", "WebKit/org.sample", "HTTPStorages/org.sample",
                           "Saved Application State/org.sample.savedState", "Caches/Sample", "Caches/org.sample",
                           "Application Support/Sample", "Application Support/org.sample"})
    fs::create_directories(library / path);
  ASSERT_TRUE(allocateBytes(library / "Preferences/org.sample.plist", 5000));
  std::vector<std::string> found;
  for (const auto& leftover : measured.leftovers("org.sample", "Sample")) {
    found.push_back(fs::path(leftover.path).lexically_relative(library).string());
    EXPECT_EQ(leftover.bytes, du(leftover.path)) << leftover.path;
  }
  EXPECT_EQ(found, (std::vector<std::string>{"Application Support/org.sample", "Application Support/Sample",
                                             "Caches/org.sample", "Caches/Sample", "Preferences/org.sample.plist",
                                             "Saved Application State/org.sample.savedState",
                                             "HTTPStorages/org.sample", "WebKit/org.sample", "Logs/Sample"}));

  // The identifier as the bundle's name: each shared place once.
  fs::create_directories(library / "Application Support/same");
  fs::create_directories(library / "Caches/same");
  auto same = measured.leftovers("same", "same");
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[1].path, (library / "Caches/same").string());
}

TEST_F(FindersTest, LeftoversNeverReachOutsideTheirFolders) {
  const fs::path library = home / "Library";
  for (const char* folder : {"Application Support", "Caches", "Logs", "Preferences", "Saved Application State", "WebKit",
                             "HTTPStorages", "Caches/a/b"})
    fs::create_directories(library / folder);
  fs::create_directories(home / "Documents");
  ASSERT_TRUE(allocateBytes(home / "Documents.plist", 10));
  const struct {
    const char* id;
    const char* name;
  } cases[] = {
      {"org.sample", ".."},            // an app named "...app": ~/Library itself
      {"org.sample", "."},             // "..app": the folders of the rows
      {"../../Documents", "Sample"},   // an identifier leading to ~/Documents
      {"../..", "Sample"},             // to the home folder
      {"a/b", "a/b"},
      {"", ""},
  };
  for (const auto& test : cases) EXPECT_TRUE(measured.leftovers(test.id, test.name).empty()) << test.id << " " << test.name;

  // A leftover inside a protected place is listed, measured without entering it.
  ASSERT_TRUE(allocateBytes(library / "Application Support/AddressBook/cards.db", 100'000));
  auto protectedOne = measured.leftovers("com.example.AddressBook", "AddressBook");
  ASSERT_EQ(protectedOne.size(), 1u);
  EXPECT_EQ(protectedOne[0].path, (library / "Application Support/AddressBook").string());
  EXPECT_EQ(protectedOne[0].bytes, 0);
}

TEST_F(FindersTest, LastUseIsWhatSpotlightRecorded) {
  describe("paths", "root", (home / "mac").string());
  describe("spotlight", "lastUsed", {{"/Applications/Foo.app", 1'650'000'000}, {"Applications/Mine.app", 1'660'000'000}});
  EXPECT_EQ(measured.lastUsedDate((home / "mac/Applications/Foo.app").string()), 1'650'000'000);
  EXPECT_EQ(measured.lastUsedDate((home / "Applications/Mine.app").string()), 1'660'000'000);
  EXPECT_EQ(measured.lastUsedDate((home / "mac/Applications/Bar.app").string()), std::nullopt);
}

}  // namespace
}  // namespace zidaz
