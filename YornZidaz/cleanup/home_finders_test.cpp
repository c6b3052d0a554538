#include "cleanup/finders.h"

#include "base/file_io.h"
#include "cleanup/testing/disk_fixtures.h"
#include "platform/application.h"
#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace zidaz {
namespace {

namespace fs = std::filesystem;
using Item = DeepClean::Item;
using WalkEntry = DeepClean::WalkEntry;
using testing::allocateBytes;

constexpr double kOneDay = 86'400;

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// An app bundle with these Info.plist strings.
void writeApp(const fs::path& bundle, const std::map<std::string, std::string>& info) {
  std::string body;
  for (const auto& [key, value] : info) body += "<key>" + key + "</key><string>" + value + "</string>";
  fs::create_directories(bundle / "Contents");
  writeFileAtomically(bundle / "Contents/Info.plist",
                      R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" + body + "</dict></plist>");
}

class HomeFindersTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher, {{"locale", "en_US"}}};
  // The Mac's system folders lie under home/mac.
  HomeFindersTest() { describe("paths", "root", (home() / "mac").string()); }
  fs::path root() const { return home() / "mac"; }
  fs::path home() const { return mac.home.path(); }
  const double now = dispatcher.clock().now();
  CleanupFinders measured{mac.platform, dispatcher.clock()};
  std::map<std::string, int64_t> sizes;
  CleanupFinders tabled{mac.platform, dispatcher.clock(), [this](const std::string& path, double) {
                          auto found = sizes.find(path);
                          return found == sizes.end() ? int64_t{0} : found->second;
                        }};
  int64_t counter = 0;
  DeepClean::IdMaker ids = [this] { return DeepClean::newItemId(counter, 1); };

  void describe(const std::string& section, const std::string& key, JSON value) {
    mac.mac.change([&](JSON& model) { model[section][key] = std::move(value); });
  }
  // A walk entry of a real file with this text, its walk size and date given.
  WalkEntry file(const std::string& relative, const std::string& text, int64_t size, std::optional<double> date) {
    writeText(home() / relative, text);
    return {(home() / relative).string(), size, date};
  }
  static std::vector<std::string> names(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.name);
    return out;
  }
};

TEST(ByteCountTextTest, DecimalUnitsRoundedAsTheMacWritesThem) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "Zero KB"},          {1, "1 byte"},           {999, "999 bytes"},        {1'000, "1 KB"},
      {1'499, "1 KB"},         {1'500, "2 KB"},         {999'499, "999 KB"},       {999'500, "1 MB"},
      {1'234'567, "1.2 MB"},   {1'250'000, "1.3 MB"},   {300'000'000, "300 MB"},   {999'950'000, "1 GB"},
      {1'234'567'890, "1.23 GB"}, {2'000'000'000, "2 GB"}, {1'005'000'000, "1.01 GB"}, {3'456'789'000'000, "3.46 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(byteCountText(bytes), text) << bytes;
}

TEST_F(HomeFindersTest, AProjectIsOfferedByWhatItFreesWithItsNote) {
  const ProjectFiles::Project project{(home() / "code/shop").string(), "shop", {(home() / "code/shop/node_modules").string()},
                                      std::nullopt};
  struct Case {
    const char* name;
    FreedSpace space;
    std::optional<double> changed;
    std::optional<std::string> note;  // with an item
    bool offered = true;
  } cases[] = {
      {"frees 40 MB, shares 20 MB", {40'000'000, 20'000'000}, std::nullopt, std::nullopt},
      {"frees 30 MB, shares 10 MB", {30'000'000, 10'000'000}, std::nullopt, std::nullopt, false},
      {"changed 3 days ago", {60'000'000, 0}, now - 3 * kOneDay, "Worked on this week"},
      {"changed on 5 March 2023", {60'000'000, 0}, 1'678'017'600, "Last worked on Mar 5, 2023"},
      {"changed 8 days ago", {60'000'000, 0}, 1'699'308'800, "Last worked on Nov 6, 2023"},
      {"shares 300 MB", {60'000'000, 300'000'000}, 1'678'017'600,
       "Last worked on Mar 5, 2023. 300 MB more is shared with other copies"},
      {"shares 300 MB, no date", {60'000'000, 300'000'000}, std::nullopt, "300 MB more is shared with other copies"},
      {"shares 100 MB, no date", {60'000'000, 100'000'000}, std::nullopt, std::nullopt},
  };
  for (const auto& test : cases) {
    ProjectFiles::Project dated = project;
    dated.changed = test.changed;
    auto item = measured.projectItem(dated, test.space, ids);
    ASSERT_EQ(item.has_value(), test.offered) << test.name;
    if (!item) continue;
    EXPECT_EQ(item->bytes, test.space.freed) << test.name;
    EXPECT_EQ(item->note, test.note) << test.name;
    EXPECT_EQ(item->place, "~/code/shop");
    EXPECT_EQ(item->targets, project.targets);
  }
}

TEST_F(HomeFindersTest, ProjectFilesEndToEndMeasureTheBuildFolders) {
  ASSERT_TRUE(allocateBytes(home() / "code/web/node_modules/lib/blob", 60'000'000));
  writeText(home() / "code/web/package.json", "{}");
  ASSERT_TRUE(allocateBytes(home() / "code/tiny/node_modules/blob", 1'000'000));
  writeText(home() / "code/tiny/package.json", "{}");
  auto items = measured.findProjectFiles(ids);
  ASSERT_EQ(names(items), std::vector<std::string>{"web"});
  // Only the files count, not the folders' own blocks.
  struct stat blob {};
  ASSERT_EQ(::lstat((home() / "code/web/node_modules/lib/blob").c_str(), &blob), 0);
  EXPECT_EQ(items[0].bytes, static_cast<int64_t>(blob.st_blocks) * 512);
  EXPECT_EQ(items[0].url, (home() / "code/web").string());
}

TEST_F(HomeFindersTest, TheWalkKeepsBigEnoughFilesOutsideWhatItNeverEnters) {
  mac.mac.change([&](JSON& model) { model["files"]["dataless"] = JSON::array({"Movies/cloud.mov"}); });
  DiskAccess::saveCleanupFolders(mac.platform.defaults, {"Documents"});
  const char* kept[] = {"Movies/film.mov", "Movies/deep/er/clip.mov", "code/app/huge.bin"};
  const char* passed[] = {"Library/big.bin", "Applications/big.bin", "code/app/node_modules/big.bin",
                          ".hidden/big.bin", "Movies/.big.bin",      "Movies/Tool.app/Contents/big.bin",
                          "code/app/video.mov", "Movies/cloud.mov",  "Downloads/big.bin"};
  for (const char* path : kept) ASSERT_TRUE(allocateBytes(home() / path, 5'000'000)) << path;
  for (const char* path : passed) ASSERT_TRUE(allocateBytes(home() / path, 6'000'000)) << path;
  ASSERT_TRUE(allocateBytes(home() / "Movies/small.mov", 4'990'000));
  writeText(home() / "code/app/package.json", "{}");
  fs::create_directories(home() / "code/repo/.git");
  // A big file inside a code project is still a walk entry.
  ASSERT_TRUE(allocateBytes(home() / "code/app/huge.bin", 500'000'000));

  auto walk = measured.walkHome();
  ASSERT_TRUE(walk);
  std::set<std::string> found;
  for (const auto& entry : walk->entries) {
    found.insert(fs::path(entry.path).lexically_relative(home()).string());
    struct stat status {};
    ASSERT_EQ(::lstat(entry.path.c_str(), &status), 0);
    EXPECT_EQ(entry.size, static_cast<int64_t>(status.st_blocks) * 512);
    EXPECT_EQ(entry.date, modificationDate(entry.path));
  }
  EXPECT_EQ(found, (std::set<std::string>(std::begin(kept), std::end(kept))));
  EXPECT_EQ(walk->projectFolders,
            (std::vector<std::string>{(home() / "code/app/").string(), (home() / "code/repo/").string()}));
}

TEST_F(HomeFindersTest, DuplicatesKeepTheCopyOutsideDownloadsAndTheOlderOne) {
  const std::string ten(10'000, 'a');
  std::vector<WalkEntry> entries = {
      file("Downloads/report.pdf", ten, 10'000'000, now - 10 * kOneDay),
      file("Documents/report.pdf", ten, 10'000'000, now - 5 * kOneDay),
      file("Music/new.mp3", std::string(9'000, 'b'), 9'000'000, now - kOneDay),
      file("Music/old.mp3", std::string(9'000, 'b'), 9'000'000, now - 9 * kOneDay),
  };
  auto items = measured.findDuplicates(entries, {}, ids);
  ASSERT_EQ(names(items), (std::vector<std::string>{"report.pdf", "new.mp3"}));
  EXPECT_EQ(items[0].url, entries[0].path);
  EXPECT_EQ(items[0].place, "~/Downloads");
  EXPECT_EQ(items[0].note, "Same as report.pdf in ~/Documents");
  EXPECT_EQ(items[0].keeper, entries[1].path);
  EXPECT_EQ(items[0].stamp, modificationDate(entries[0].path));
  EXPECT_EQ(items[0].bytes, 10'000'000);
  EXPECT_EQ(items[1].keeper, entries[3].path);
}

TEST_F(HomeFindersTest, DuplicatesLeaveOutLinksClonesProjectsAndFilesWithoutAnEqual) {
  const std::string text(8'000, 'c');
  std::vector<WalkEntry> entries = {
      file("A/one.bin", text, 8'000'000, now - 3 * kOneDay),
      file("B/one.bin", text + "x", 8'000'000, now - 2 * kOneDay),  // same walk size, other length
      file("C/one.bin", text, 8'000'000, now - kOneDay),
      file("D/differs.bin", std::string(8'000, 'd'), 8'000'000, now - kOneDay),
      file("code/app/one.bin", text, 8'000'000, now - 4 * kOneDay),
      file("E/cloned.bin", text, 8'000'000, now),
  };
  fs::create_directories(home() / "Z");
  fs::create_hard_link(home() / "A/one.bin", home() / "Z/linked.bin");
  entries.push_back({(home() / "Z/linked.bin").string(), 8'000'000, now - 4 * kOneDay});
  describe("files", "clones", {{"E/cloned.bin", {{"id", 9}, {"refs", 2}}}});
  auto items = measured.findDuplicates(entries, {(home() / "code/app/").string()}, ids);
  // The oldest, the link, is kept; A is the same file, not a copy of it; the clone frees nothing.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].url, entries[2].path);
  EXPECT_EQ(items[0].keeper, entries.back().path);
  EXPECT_EQ(items[0].note, "Same as linked.bin in ~/Z");
}

TEST_F(HomeFindersTest, GroupedAndPairwiseComparisonsGiveTheSameItems) {
  std::mt19937 random(28);
  std::vector<WalkEntry> entries;
  const std::string contents[] = {std::string(4'000, 'p'), std::string(4'000, 'q'), std::string(3'999, 'p') + "r"};
  for (int i = 0; i < 24; ++i) {
    const std::string& text = contents[random() % 3];
    entries.push_back(file("set" + std::to_string(i % 4) + "/f" + std::to_string(i), text, 4'000'000,
                           i % 5 == 0 ? std::nullopt : std::optional<double>(now - static_cast<double>(random() % 50) * kOneDay)));
  }
  fs::create_hard_link(entries[3].path, home() / "set0/link");
  entries.push_back({(home() / "set0/link").string(), 4'000'000, now});
  describe("files", "clones", {{"set1/f5", {{"id", 1}, {"refs", 2}}}});
  auto grouped = measured.findDuplicates(entries, {}, ids, CleanupFinders::kNoDeadline, CleanupFinders::Comparison::grouped);
  auto pairwise = measured.findDuplicates(entries, {}, ids, CleanupFinders::kNoDeadline, CleanupFinders::Comparison::pairwise);
  ASSERT_EQ(grouped.size(), pairwise.size());
  EXPECT_GT(grouped.size(), 10u);
  for (size_t i = 0; i < grouped.size(); ++i) {
    EXPECT_EQ(grouped[i].url, pairwise[i].url) << i;
    EXPECT_EQ(grouped[i].keeper, pairwise[i].keeper) << i;
    EXPECT_EQ(grouped[i].note, pairwise[i].note) << i;
  }
}

TEST_F(HomeFindersTest, BigFilesByTheirSizeAndAgeThatFreeSomething) {
  const double old = now - 400 * kOneDay;
  describe("spotlight", "lastUsed", {{"big/used", 1'681'560'000}, {"big/recent", 1'699'876'800}});
  std::vector<WalkEntry> entries = {
      file("big/recent", "x", 500'000'000, now),
      file("big/used", "x", 100'000'000, old),
      file("big/young", "x", 100'000'000, now - 300 * kOneDay),
      file("big/just-under", "x", 99'999'999, old),
      file("big/undated", "x", 200'000'000, std::nullopt),
      file("big/huge", "x", 900'000'000, old),
      file("big/linked", "x", 600'000'000, old),
  };
  fs::create_hard_link(home() / "big/linked", home() / "elsewhere");
  auto items = measured.findLargeFiles(entries, ids);
  ASSERT_EQ(names(items), (std::vector<std::string>{"huge", "recent", "used"}));
  EXPECT_EQ(items[0].note, "No record of use");
  EXPECT_EQ(items[1].note, "Opened Nov 13, 2023");
  EXPECT_EQ(items[2].note, "Not opened since April 2023");
  EXPECT_EQ(items[2].place, "~/big");
  EXPECT_EQ(items[2].bytes, 100'000'000);
}

TEST(VendorKeyTest, NeedsThreeParts) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"org.sample.Editor", "org.sample"}, {"Org.Sample.Tool.plist", "org.sample"}, {"Notes.app", std::nullopt},
      {"Tool", std::nullopt},              {"a..b", std::nullopt},                  {"a..b.c", "a.b"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(CleanupFinders::vendorKey(name), key) << name;
}

TEST_F(HomeFindersTest, OrphansAreFoldersOfVendorsNothingInstalledComesFrom) {
  const fs::path support = home() / "Library/Application Support";
  const std::pair<const char*, int64_t> folders[] = {
      {"org.sample.Tool", 12'000'000},  {"org.other.Tool", 12'000'000},   {"net.agent.Helper", 12'000'000},
      {"com.apple.Thing", 50'000'000},  {"com.vantrel.zidaz", 50'000'000}, {"com.yorn.helper", 50'000'000},
      {"Tool", 50'000'000},             {"io.small.App", 10'000'000},       {"dev.known.App", 50'000'000},
      {"io.installed.Old", 50'000'000}, {"io.deep.Old", 50'000'000},
  };
  for (const auto& [name, bytes] : folders) {
    fs::create_directories(support / name);
    sizes[(support / name).string()] = bytes;
  }
  fs::last_write_time(support / "org.sample.Tool", fs::file_time_type::clock::from_sys(
                                                       std::chrono::sys_seconds(std::chrono::seconds(1'655'294'400))));
  writeText(home() / "Library/LaunchAgents/org.other.updater.plist", "");
  writeText(root() / "Library/LaunchDaemons/net.agent.daemon.plist", "");
  writeApp(root() / "Applications/Installed.app", {{"CFBundleIdentifier", "io.installed.Editor"}});
  writeApp(root() / "Applications/Suite/Deep.app", {{"CFBundleIdentifier", "io.deep.Main"}});
  describe("workspace", "applications", JSON::array({{{"bundle", "dev.known.App"}, {"path", "/Volumes/Apps/Known.app"}}}));

  auto items = tabled.findOrphans(ids);
  ASSERT_EQ(names(items), std::vector<std::string>{"org.sample.Tool"});
  EXPECT_EQ(items[0].note, "Last changed June 2022");
  EXPECT_EQ(items[0].bytes, 12'000'000);
  EXPECT_EQ(items[0].place, "~/Library/Application Support/org.sample.Tool");
}

TEST_F(HomeFindersTest, AppsLeaveOutApplesTheAgentAndInstallers) {
  const fs::path apps = root() / "Applications";
  writeApp(apps / "Editor.app", {{"CFBundleIdentifier", "org.sample.Editor"}, {"CFBundleDisplayName", "Sample Editor"}});
  writeApp(apps / "Named.app", {{"CFBundleIdentifier", "org.sample.Named"}, {"CFBundleName", "Named Tool"}});
  writeApp(home() / "Applications/Mine.app", {{"CFBundleIdentifier", "org.mine.App"}});
  writeApp(apps / "Safari.app", {{"CFBundleIdentifier", "com.apple.Safari"}});
  writeApp(apps / "Vantrel Zidaz.app", {{"CFBundleIdentifier", kAgentBundleIdentifier}});
  writeApp(apps / "Install macOS Sonoma.app", {{"CFBundleIdentifier", "com.example.installer"}});
  writeApp(apps / "NoID.app", {{"CFBundleName", "No id"}});
  writeApp(apps / "Folder/Deeper.app", {{"CFBundleIdentifier", "org.deeper.App"}});
  sizes[(apps / "Editor.app").string()] = 300;
  sizes[(apps / "Named.app").string()] = 200;
  sizes[(home() / "Applications/Mine.app").string()] = 100;
  fs::create_directories(home() / "Library/Caches/org.sample.Editor");
  sizes[(home() / "Library/Caches/org.sample.Editor").string()] = 50;
  describe("spotlight", "lastUsed", {{"/Applications/Editor.app", 1'699'876'800}});

  auto items = tabled.findApps(ids);
  ASSERT_EQ(names(items), (std::vector<std::string>{"Sample Editor", "Named Tool", "Mine"}));
  EXPECT_EQ(items[0].bundleID, "org.sample.Editor");
  EXPECT_EQ(items[0].lastUsed, 1'699'876'800);
  EXPECT_EQ(items[0].note, "Opened Nov 13, 2023");
  EXPECT_EQ(items[0].place, "~/mac/Applications/Editor.app");
  ASSERT_EQ(items[0].leftovers.size(), 1u);
  EXPECT_EQ(items[0].leftovers[0].bytes, 50);
  EXPECT_EQ(items[2].note, "No record of use");
  EXPECT_EQ(items[2].place, "~/Applications/Mine.app");

  // A copy that reports its own identifier hides that app instead.
  describe("application", "bundleIdentifier", "org.sample.Named");
  EXPECT_EQ(names(tabled.findApps(ids)), (std::vector<std::string>{"Sample Editor", "Mine", "Vantrel Zidaz"}));
}

// The finders as the engine runs them: the walk's project folders reach the duplicates stage of
// the same scan, and the snapshot listing the report.
TEST(HomeFinderStagesTest, TheScanHandsTheWalkOnAndReportsSnapshots) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, {{"timeMachine", {{"snapshots", JSON::array({"com.apple.TimeMachine.2023-11-14-101010.local"})}}}},
                       testing::Described::inFile);
  const fs::path home = mac.home.path();
  for (const char* copy : {"Movies/a.mov", "Movies/b.mov", "code/app/a.mov", "code/app/b.mov"})
    testing::writeBytes(home / copy, 5'100'000);
  writeText(home / "code/app/package.json", "{}");
  CleanupFinders finders(mac.platform, dispatcher.clock());
  DeepClean engine(mac.platform, dispatcher, nullptr, finders.stages(nullptr));
  engine.state(true);
  dispatcher.runUntilIdle();
  JSON report = engine.state(false);
  EXPECT_EQ(report["heldBySnapshot"], true);
  JSON duplicates;
  for (const JSON& group : report["groups"])
    if (group["id"] == "duplicates") duplicates = group;
  ASSERT_EQ(duplicates["items"].size(), 1u) << report.dump();
  EXPECT_EQ(duplicates["items"][0]["place"], "~/Movies");
}

}  // namespace
}  // namespace zidaz
