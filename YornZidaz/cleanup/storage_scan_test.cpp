#include "cleanup/storage_scan.h"

#include "base/file_io.h"
#include "platform/path_map.h"
#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

namespace zidaz {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMB = 1'000'000;

// A file that takes `bytes` on the disk without writing them.
void allocate(const fs::path& file, int64_t bytes) {
  fs::create_directories(file.parent_path());
  int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::posix_fallocate(fd, 0, bytes), 0);
  ::close(fd);
}

const JSON* itemOf(const JSON& reply, const std::string& id) {
  for (const auto& item : reply["items"])
    if (item["id"] == id) return &item;
  return nullptr;
}

class StorageScanTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher};
  const fs::path& home = mac.home.path();
  std::optional<int> broken = 0;
  std::unique_ptr<StorageScan> storage;

  // The overview, made once the test's folders exist (its stage places are fixed then).
  StorageScan& make() {
    storage = std::make_unique<StorageScan>(mac.platform, dispatcher, [this] { return broken; });
    return *storage;
  }
  // A scan started and run to its end; the reply after it.
  JSON scanned() {
    storage->state(true, false);
    dispatcher.runUntilIdle();
    return storage->state(false, true);
  }
};

TEST_F(StorageScanTest, APeekBeforeAnyScanShowsEmptyDoneStagesAndStartsNothing) {
  fs::create_directories(home / "Library/Caches");
  fs::create_directories(home / "Library/Developer/CoreSimulator");
  make();
  for (int i = 0; i < 2; ++i) {
    JSON reply = storage->state(i == 1, true);
    dispatcher.runUntilIdle();
    EXPECT_EQ(reply["items"], JSON::array());
    EXPECT_EQ(reply["reclaimable"], 0);
    EXPECT_EQ(reply["scanning"], false);
    EXPECT_EQ(reply["ready"], true);
    EXPECT_FALSE(reply.contains("age"));
    EXPECT_EQ(reply["stages"], JSON::parse(R"([
      {"id": "simulators", "title": "iPhone and iPad simulators", "state": "done", "bytes": 0},
      {"id": "caches", "title": "App caches", "state": "done", "bytes": 0}])"));
  }
  EXPECT_FALSE(storage->state(false, true).contains("age"));
}

TEST_F(StorageScanTest, AScanListsThePlacesAboveFiftyMegabytesLargestFirst) {
  allocate(home / "Library/Caches/com.example/blob", 60 * kMB);
  allocate(home / "Library/Developer/Xcode/DerivedData/App-x/blob", 40 * kMB);
  allocate(home / "Library/Developer/CoreSimulator/Devices/one/blob", 70 * kMB);
  broken = 3;
  make();

  JSON running = storage->state(false, false);
  EXPECT_EQ(running["scanning"], true);
  EXPECT_EQ(running["ready"], false);
  for (const auto& stage : running["stages"]) EXPECT_EQ(stage["state"], "waiting") << stage;
  dispatcher.runUntilIdle();

  JSON reply = storage->state(false, false);
  EXPECT_EQ(reply["scanning"], false);
  EXPECT_EQ(reply["age"], 0);
  ASSERT_EQ(reply["items"].size(), 2u) << reply;
  const JSON& simulators = reply["items"][0];
  EXPECT_EQ(simulators["id"], "simulators");
  EXPECT_EQ(simulators["action"], "sim.prune");
  EXPECT_EQ(simulators["actionLabel"], "Remove 3 broken");
  EXPECT_FALSE(simulators.contains("clearable"));
  const JSON& caches = reply["items"][1];
  EXPECT_EQ(caches["name"], "App caches");
  EXPECT_EQ(caches["clearable"], true);
  EXPECT_TRUE(caches["hint"].get<std::string>().starts_with("Things apps can fetch"));
  EXPECT_GE(caches["bytes"].get<int64_t>(), 60 * kMB);
  EXPECT_EQ(reply["reclaimable"], caches["bytes"]);
  EXPECT_EQ(itemOf(reply, "xcode-build"), nullptr);
  // The stage still shows the place that is too small to be listed.
  bool sawBuild = false;
  for (const auto& stage : reply["stages"]) {
    EXPECT_EQ(stage["state"], "done");
    if (stage["id"] == "xcode-build") {
      sawBuild = true;
      EXPECT_GE(stage["bytes"].get<int64_t>(), 40 * kMB);
    }
  }
  EXPECT_TRUE(sawBuild);

  dispatcher.advance(600);
  reply = storage->state(false, false);
  EXPECT_EQ(reply["age"], 600);
  EXPECT_EQ(reply["scanning"], false) << "exactly 600 s is still fresh";
  dispatcher.advance(1.5);
  reply = storage->state(false, false);
  EXPECT_EQ(reply["age"], 601);
  EXPECT_EQ(reply["scanning"], true);
  EXPECT_EQ(reply["items"].size(), 2u) << "a scan for staleness keeps the old numbers";
}

TEST_F(StorageScanTest, RescanRulesAndTheSimulatorItemWithoutBrokenOnes) {
  allocate(home / "Library/Developer/CoreSimulator/Devices/one/blob", 60 * kMB);
  make();
  JSON first = scanned();
  ASSERT_NE(itemOf(first, "simulators"), nullptr);
  EXPECT_EQ((*itemOf(first, "simulators"))["action"], "sim.erase");
  EXPECT_EQ((*itemOf(first, "simulators"))["actionLabel"], "Erase their data");

  // A rescan with peek neither starts nor clears.
  JSON peeked = storage->state(true, true);
  EXPECT_EQ(peeked["scanning"], false);
  EXPECT_EQ(peeked["items"], first["items"]);

  // A stale scan keeps the numbers, and a rescan while it runs changes nothing.
  storage->markStale();
  EXPECT_EQ(storage->state(false, false)["scanning"], true);
  JSON during = storage->state(true, false);
  EXPECT_EQ(during["scanning"], true);
  EXPECT_EQ(during["items"], first["items"]);
  dispatcher.runUntilIdle();

  // A rescan on its own forgets the old numbers until the new ones come.
  JSON rescanned = storage->state(true, false);
  EXPECT_EQ(rescanned["scanning"], true);
  EXPECT_EQ(rescanned["items"], JSON::array());
  dispatcher.runUntilIdle();
  EXPECT_EQ(storage->state(false, true)["items"], first["items"]);
}

TEST_F(StorageScanTest, ProtectedPersonalFoldersAreLeftOutUntilAllowed) {
  allocate(home / "Downloads/big.iso", 60 * kMB);
  make();
  JSON reply = scanned();
  EXPECT_EQ(reply["leftOut"], JSON::parse(R"(["Desktop", "Documents", "Downloads", "Music"])"));
  EXPECT_EQ(reply["leftOutNote"], StorageScan::kNotTurnedOn);
  EXPECT_EQ(itemOf(reply, "downloads"), nullptr);

  DiskAccess::saveCleanupFolders(mac.platform.defaults, {"Downloads"});
  reply = scanned();
  EXPECT_EQ(reply["leftOut"], JSON::parse(R"(["Desktop", "Documents", "Music"])"));
  ASSERT_NE(itemOf(reply, "downloads"), nullptr) << reply;
  EXPECT_FALSE(itemOf(reply, "downloads")->contains("clearable"));
}

TEST_F(StorageScanTest, WithoutFinderAutomationTheTrashIsNotCounted) {
  make();
  JSON reply = scanned();
  EXPECT_FALSE(reply.contains("trash"));
  EXPECT_EQ(reply["trashProblem"], StorageScan::kNotTurnedOn);
}

TEST(StorageScanParts, ChildrenBecomePartsFromTheThresholdOnLargestFirstAtMostFive) {
  constexpr int64_t KiB = 1024;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> children;
    StorageScan::Parts parts;
  } cases[] = {
      {"threshold", {{"small", 292'968 * KiB}, {"big", 292'969 * KiB}}, {{"big", 292'969 * KiB}}},
      {"app name", {{"Xcode.app", 400 * kMB}, {".app", 400 * kMB}}, {{"Xcode", 400 * kMB}, {"", 400 * kMB}}},
      {"six keep five",
       {{"a", 301 * kMB}, {"b", 306 * kMB}, {"c", 302 * kMB}, {"d", 305 * kMB}, {"e", 303 * kMB}, {"f", 304 * kMB}},
       {{"b", 306 * kMB}, {"d", 305 * kMB}, {"f", 304 * kMB}, {"e", 303 * kMB}, {"c", 302 * kMB}}},
      {"ties keep listing order", {{"x", 400 * kMB}, {"y", 400 * kMB}}, {{"x", 400 * kMB}, {"y", 400 * kMB}}},
  };
  for (const auto& test : cases) EXPECT_EQ(StorageScan::partsOf(test.children), test.parts) << test.name;
}

// Clearing a place: each case a fresh home, then the reply and what is left where.
TEST(StorageScanClear, MovesThePlaceToTheTrashAndFailsWhenMoreThanHalfIsRefused) {
  struct Case {
    const char* name;
    std::string id;
    std::vector<std::string> entries;  // under the place's folder
    std::vector<std::string> refused;  // of those
    std::optional<std::string> error;
    std::vector<std::string> staying;
  };
  auto many = [](int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("item" + std::to_string(i));
    return names;
  };
  const std::vector<std::string> ten = many(10);
  const std::vector<std::string> five(ten.begin(), ten.begin() + 5);
  const std::vector<std::string> six(ten.begin(), ten.begin() + 6);
  const Case cases[] = {
      {"unknown", "nothing", {}, {}, "That folder is not one Vantrel can clear.", {}},
      {"not clearable", "apps", {}, {}, "That folder is not one Vantrel can clear.", {}},
      {"empty", "npm", {}, {}, "npm download cache is already empty.", {}},
      {"caches keep the Mac's", "caches", {"com.apple.x", "org.a"}, {}, std::nullopt, {"com.apple.x"}},
      {"only the Mac's", "caches", {"com.apple.a", "com.apple.b"}, {}, std::nullopt, {"com.apple.a", "com.apple.b"}},
      {"5 of 10 refused", "xcode-build", ten, five, std::nullopt, five},
      {"6 of 10 refused", "xcode-build", ten, six,
       "6 of the 10 things in Xcode build files could not be moved to the Trash.", six},
  };
  const std::map<std::string, std::string> folders = {
      {"npm", ".npm/_cacache"}, {"caches", "Library/Caches"}, {"xcode-build", "Library/Developer/Xcode/DerivedData"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ManualDispatcher dispatcher;
    JSON refuse = JSON::array();
    std::string folder = folders.contains(test.id) ? folders.at(test.id) : "";
    for (const auto& name : test.refused) refuse.push_back(folder + "/" + name);
    testing::TestMac mac{dispatcher, {{"trash", {{"refuse", refuse}}}}};
    const fs::path& home = mac.home.path();
    if (!folder.empty()) fs::create_directories(home / folder);
    for (const auto& name : test.entries) std::ofstream(home / folder / name) << "x";
    StorageScan storage(mac.platform, dispatcher, [] { return std::optional<int>(0); });
    EXPECT_EQ(storage.clear(test.id), test.error);
    if (folder.empty()) continue;
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(home / folder)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>(test.staying.begin(), test.staying.end()));
  }
}

TEST(StorageScanClear, APlaceWhoseFolderIsALinkMovesNothing) {
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher};
  const fs::path& home = mac.home.path();
  for (const char* name : {"a", "b"}) {
    fs::create_directories(home / "elsewhere");
    std::ofstream(home / "elsewhere" / name) << "x";
  }
  fs::create_directories(home / "Library");
  fs::create_directory_symlink(home / "elsewhere", home / "Library/Caches");
  StorageScan storage(mac.platform, dispatcher, [] { return std::optional<int>(0); });
  EXPECT_EQ(storage.clear("caches"), "2 of the 2 things in App caches could not be moved to the Trash.");
  EXPECT_TRUE(fs::exists(home / "elsewhere/a"));
  EXPECT_TRUE(fs::exists(home / "elsewhere/b"));
  EXPECT_FALSE(fs::exists(home / ".Trash/a"));
}

// The Finder's Trash through the stand-in osascript, which reads the description file.
class StorageTrashTest : public ::testing::Test {
 protected:
  class WithDescription final : public PathMap {
   public:
    WithDescription(const PathMap& paths, fs::path file) : paths_(paths), file_(std::move(file)) {}
    fs::path system(std::string_view macPath) const override { return paths_.system(macPath); }
    fs::path tool(std::string_view macPath) const override { return paths_.tool(macPath); }
    std::vector<std::string> toolEnvironment() const override {
      auto entries = paths_.toolEnvironment();
      entries.push_back("YORNZIDAZ_MAC=" + file_.string());
      return entries;
    }

   private:
    const PathMap& paths_;
    fs::path file_;
  };

  ManualDispatcher dispatcher;
  std::optional<testing::TestMac> mac;
  std::optional<WithDescription> paths;
  std::optional<Platform> platform;
  std::unique_ptr<StorageScan> storage;

  void make(JSON description) {
    mac.emplace(dispatcher, description);
    const fs::path file = mac->home.path() / "mac.json";
    writeFileAtomically(file, description.dump());
    paths.emplace(mac->paths, file);
    Platform& p = mac->platform;
    platform.emplace(Platform{.accessibility = p.accessibility, .appleEvents = p.appleEvents,
                              .application = p.application, .hostNames = p.hostNames,
                              .inputEvents = p.inputEvents, .interfaces = p.interfaces, .panels = p.panels, .pasteboard = p.pasteboard,
                              .paths = *paths, .tools = p.tools, .defaults = p.defaults, .workspace = p.workspace,
                              .announcer = p.announcer, .networkWatch = p.networkWatch,
                              .wakeObserver = p.wakeObserver, .counters = p.counters,
                              .powerSources = p.powerSources, .processes = p.processes,
                              .loginItems = p.loginItems, .processProbe = p.processProbe, .privacy = p.privacy,
                              .displays = p.displays, .backlight = p.backlight, .displayI2C = p.displayI2C,
                              .audio = p.audio, .systemVersion = p.systemVersion, .trash = p.trash,
                              .windowServer = p.windowServer,
                              .home = p.home});
    storage = std::make_unique<StorageScan>(*platform, dispatcher, [] { return std::optional<int>(0); });
  }
  static JSON granted(JSON finder) {
    return {{"appleEvents", {{"consent", {{"com.apple.finder", "granted"}}}}}, {"finder", std::move(finder)}};
  }
  void fillTrash(int count) {
    fs::create_directories(mac->home.path() / ".Trash");
    for (int i = 0; i < count; ++i) std::ofstream(mac->home.path() / ".Trash" / std::to_string(i)) << "x";
  }
  JSON scanned() {
    storage->state(true, false);
    dispatcher.runUntilIdle();
    return storage->state(false, true);
  }
};

TEST_F(StorageTrashTest, ThreeItemsAreCountedThenEmptiedToNone) {
  make(granted(JSON::object()));
  fillTrash(3);
  EXPECT_EQ(scanned()["trash"], 3);
  EXPECT_EQ(storage->emptyTrash(), std::nullopt);
  EXPECT_EQ(storage->state(false, true)["trashEmptying"], true);
  EXPECT_EQ(storage->emptyTrash(), std::nullopt) << "a second empty while emptying is accepted";
  dispatcher.runUntilIdle();
  JSON reply = storage->state(false, true);
  EXPECT_EQ(reply["trash"], 0);
  EXPECT_FALSE(reply.contains("trashEmptying"));
  EXPECT_FALSE(reply.contains("trashProblem"));
  EXPECT_FALSE(reply.contains("age")) << "emptying marks the overview stale";
  EXPECT_TRUE(fs::is_empty(mac->home.path() / ".Trash"));
  // The watch stops once emptying has ended.
  dispatcher.advance(StorageScan::kWatchSeconds);
  EXPECT_EQ(dispatcher.pendingTimers(), 0u);
}

TEST_F(StorageTrashTest, AFinderThatAsksLeavesTheTrashAndSaysSo) {
  make(granted({{"emptying", "asks"}}));
  fillTrash(2);
  EXPECT_EQ(storage->emptyTrash(), std::nullopt);
  dispatcher.runUntilIdle();
  JSON reply = storage->state(false, true);
  EXPECT_EQ(reply["trash"], 2);
  EXPECT_EQ(reply["trashProblem"], "The Trash was not emptied. The Mac may be asking you to confirm on its screen.");
  EXPECT_EQ(fs::directory_iterator(mac->home.path() / ".Trash") == fs::directory_iterator(), false);
}

TEST_F(StorageTrashTest, ACountThatIsNotANumberOrNoConsentLeavesOnlyTheProblem) {
  make(granted({{"trashCount", "abc"}}));
  JSON reply = scanned();
  EXPECT_FALSE(reply.contains("trash"));
  EXPECT_EQ(reply["trashProblem"], "The Mac has not let Vantrel Zidaz ask the Finder about the Trash.");

  make({{"appleEvents", {{"consent", {{"com.apple.finder", "refused"}}}}}});
  EXPECT_EQ(storage->emptyTrash(), StorageScan::kNotTurnedOn);
  reply = scanned();
  EXPECT_FALSE(reply.contains("trash"));
  EXPECT_EQ(reply["trashProblem"], StorageScan::kNotTurnedOn);
}

}  // namespace
}  // namespace zidaz
