#include "cleanup/deep_clean.h"

#include "cleanup/testing/disk_fixtures.h"
#include "platform/testing/test_mac.h"
#include "platform/workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zidaz {
namespace {

namespace fs = std::filesystem;
using Item = DeepClean::Item;
using WalkEntry = DeepClean::WalkEntry;

TEST(DeepCleanHelpersTest, ItemIdsCountFromOneAfterTheScansWholeSeconds) {
  int64_t counter = 0;
  EXPECT_EQ(DeepClean::newItemId(counter, 1'700'000'000.7), "c1700000000-1");
  EXPECT_EQ(DeepClean::newItemId(counter, 1'700'000'000.7), "c1700000000-2");
  EXPECT_EQ(counter, 2);
}

TEST(DeepCleanHelpersTest, DropNestedLeavesOutClaimedPathsAndWhatLiesBelowThem) {
  const std::set<std::string> claimed = {"/h/Downloads/a.dmg", "/h/Projects/app", "/"};
  const std::vector<WalkEntry> entries = {
      {"/h/Downloads/a.dmg", 1, {}},        {"/h/Projects/app/build/x.o", 2, {}}, {"/h/Projects/apple.txt", 3, {}},
      {"/h/Downloads/a.dmg.part", 4, {}},   {"/h/Music/song.mp3", 5, {}},
  };
  std::vector<std::string> kept;
  for (const auto& entry : DeepClean::dropNested(entries, claimed)) kept.push_back(entry.path);
  // The root is never tested, so a claimed "/" drops nothing by itself; a name that only begins like a claimed one stays.
  EXPECT_EQ(kept, (std::vector<std::string>{"/h/Projects/apple.txt", "/h/Downloads/a.dmg.part", "/h/Music/song.mp3"}));
}

TEST(DeepCleanHelpersTest, SameContentsOnlyForTwoFilesWithTheSameBytes) {
  TemporaryFolder folder;
  const fs::path dir = folder.path();
  auto write = [&](const char* name, const std::string& bytes) { std::ofstream(dir / name, std::ios::binary) << bytes; };
  const std::string big(3 * 1'048'576 + 5, 'z');
  write("a", "same bytes");
  write("b", "same bytes");
  write("c", "same byteZ");
  write("d", "same bytes, longer");
  write("empty1", "");
  write("empty2", "");
  write("big1", big);
  write("big2", big);
  std::string changed = big;
  changed.back() = 'y';
  write("big3", changed);
  fs::create_hard_link(dir / "a", dir / "a-link");
  fs::create_symlink(dir / "a", dir / "a-symlink");
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"a", "b", true},          {"a", "a", false},          {"a", "a-link", false}, {"a", "c", false},
      {"a", "d", false},         {"empty1", "empty2", true}, {"big1", "big2", true}, {"big1", "big3", false},
      {"a", "missing", false},   {"a", "a-symlink", false},
  };
  for (const auto& test : cases)
    EXPECT_EQ(sameContents((dir / test.a).string(), (dir / test.b).string()), test.same) << test.a << " " << test.b;
}

TEST(DeepCleanHelpersTest, GroupByLengthKeysEachEntryByItsLengthAndMinusOneWhenUnreadable) {
  TemporaryFolder folder;
  const fs::path dir = folder.path();
  std::ofstream(dir / "x") << "abc";
  std::ofstream(dir / "y") << "def";
  std::ofstream(dir / "z") << "hello";
  auto groups = DeepClean::groupByLength(
      {{(dir / "x").string(), 0, {}}, {(dir / "z").string(), 0, {}}, {(dir / "gone").string(), 0, {}}, {(dir / "y").string(), 0, {}}});
  ASSERT_EQ(groups.size(), 3u);
  ASSERT_EQ(groups[3].size(), 2u);
  EXPECT_EQ(groups[3][0].path, (dir / "x").string());
  EXPECT_EQ(groups[3][1].path, (dir / "y").string());
  EXPECT_EQ(groups[5].size(), 1u);
  EXPECT_EQ(groups[-1].size(), 1u);
}

TEST(DeepCleanHelpersTest, PlaceTextReplacesOnlyALeadingHomeFolder) {
  EXPECT_EQ(placeText("/Users/bob", "/Users/bob/Library/Logs"), "~/Library/Logs");
  EXPECT_EQ(placeText("/Users/bob", "/Users/bob"), "~");
  EXPECT_EQ(placeText("/Users/bob", "/Users/bobby/x"), "/Users/bobby/x");
  EXPECT_EQ(placeText("/Users/bob", "/Applications/Bob.app"), "/Applications/Bob.app");
}

TEST(DeepCleanHelpersTest, AnAppRunsByItsLocalizedNameOrItsBundlesFileNameIgnoringCase) {
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher, {{"workspace", {{"running", {
      {{"pid", 10}, {"name", "Slack"}},
      {{"pid", 11}, {"bundleURL", "file:///Applications/Visual%20Studio%20Code.app/"}},
      {{"pid", 12}, {"name", "Gone"}, {"terminated", true}},
  }}}}}};
  const std::pair<const char*, bool> cases[] = {{"slack", true}, {"SLACK", true}, {"Visual Studio Code", true},
                                                {"visual studio code", true}, {"Gone", false}, {"Discord", false},
                                                {"Visual%20Studio%20Code", false}};
  for (const auto& [name, running] : cases) EXPECT_EQ(isAppRunningNamed(mac.workspace, name), running) << name;
}

// The engine over fixture finders, on the manual dispatcher: a scan runs when the test lets the loop run.
class DeepCleanScanTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher, {{"workspace", {{"running", {{{"pid", 10}, {"name", "Slack"}}, {{"pid", 11}, {"name", "Discord"}}}}}}}};
  const std::string home = mac.home.path().string();
  DeepClean::Finders finders;
  std::map<std::string, int64_t> sizes;
  std::unique_ptr<DeepClean> engine;

  DeepClean& make() {
    finders.sizeOf = [this](const std::string& path, double) {
      auto found = sizes.find(path);
      return found == sizes.end() ? int64_t(0) : found->second;
    };
    engine = std::make_unique<DeepClean>(mac.platform, dispatcher, nullptr, finders);
    return *engine;
  }
  JSON scanned() {
    engine->state(true);
    dispatcher.runUntilIdle();
    return engine->state(false);
  }
  static Item item(const DeepClean::IdMaker& ids, std::string name, std::string url, int64_t bytes) {
    Item made;
    made.id = ids();
    made.name = std::move(name);
    made.place = url;
    made.url = std::move(url);
    made.bytes = bytes;
    return made;
  }
  static const JSON* group(const JSON& report, const std::string& id) {
    for (const auto& g : report["groups"])
      if (g["id"] == id) return &g;
    return nullptr;
  }
  static std::vector<std::string> names(const JSON& g) {
    std::vector<std::string> out;
    for (const auto& i : g["items"]) out.push_back(i["name"]);
    return out;
  }
};

TEST_F(DeepCleanScanTest, WebCachesOfOpenAppsStayOutAndAreNamedInTheDetail) {
  finders.webCaches = [this] {
    return std::vector<DeepClean::WebCacheGroup>{{"Slack", {home + "/AS/Slack/Cache"}},
                                                 {"Google Chrome", {home + "/AS/Google/Chrome/Default/Cache", home + "/AS/Google/Chrome/Default/Code Cache"}},
                                                 {"discord", {home + "/AS/discord/Cache"}},
                                                 {"Small", {home + "/AS/Small/Cache"}}};
  };
  finders.appCaches = [](const DeepClean::IdMaker& ids) { return std::vector<Item>{item(ids, "Mail", "/c/mail", 7)}; };
  sizes = {{home + "/AS/Slack/Cache", 90'000'000},
           {home + "/AS/Google/Chrome/Default/Cache", 15'000'000},
           {home + "/AS/Google/Chrome/Default/Code Cache", 5'000'001},
           {home + "/AS/discord/Cache", 90'000'000},
           {home + "/AS/Small/Cache", 20'000'000}};
  make();
  JSON report = scanned();
  const JSON* caches = group(report, "caches");
  ASSERT_NE(caches, nullptr);
  EXPECT_EQ((*caches)["detail"],
            "Things apps can fetch again. An app may open a little slower the next time. Left out because they are "
            "open: Slack, discord.");
  // The app caches first, then the web caches above 20,000,000 bytes of the apps that are closed.
  EXPECT_EQ(names(*caches), (std::vector<std::string>{"Mail", "Google Chrome"}));
  const JSON& chrome = (*caches)["items"][1];
  EXPECT_EQ(chrome["bytes"], 20'000'001);
  EXPECT_EQ(chrome["place"], "~/AS/Google/Chrome/Default");
  EXPECT_EQ((*caches)["safe"], true);
}

// The route's text is the report itself; a name that is not UTF-8 comes out as U+FFFD instead of
// losing the whole reply.
TEST_F(DeepCleanScanTest, TheReportsTextIsTheReportWithANameThatIsNotUTF8Replaced) {
  finders.appCaches = [](const DeepClean::IdMaker& ids) {
    return std::vector<Item>{item(ids, "Mail", "/c/mail", 7), item(ids, "bad\xff", "/c/bad", 8)};
  };
  make();
  JSON report = scanned();
  auto text = parseJSON(engine->stateText(false));
  ASSERT_TRUE(text);
  ASSERT_NE(group(report, "caches"), nullptr);
  for (JSON& g : report["groups"])
    if (g["id"] == "caches") g["items"][1]["name"] = "bad\xEF\xBF\xBD";
  EXPECT_EQ(*text, report);
}

TEST_F(DeepCleanScanTest, ClaimedPathsKeepTheWalkFromOfferingAFileTwice) {
  const std::string downloads = home + "/Downloads/old.zip";
  const std::string project = home + "/code/app/node_modules";
  finders.oldDownloads = [&](const DeepClean::IdMaker& ids) { return std::vector<Item>{item(ids, "old.zip", downloads, 10)}; };
  finders.projectFiles = [&](const DeepClean::IdMaker& ids) {
    Item folder = item(ids, "app", project, 20);
    folder.targets = std::vector<std::string>{project, home + "/code/app/dist"};
    return std::vector<Item>{folder};
  };
  finders.walkHome = [&] {
    return std::vector<WalkEntry>{{downloads, 10, {}},
                                  {project + "/left-pad/index.js", 1, {}},
                                  {home + "/code/app/dist/bundle.js", 1, {}},
                                  {home + "/Movies/a.mov", 5, {}},
                                  {home + "/Movies/b.mov", 5, {}}};
  };
  std::vector<std::string> seenByDuplicates, seenByLarge;
  finders.duplicates = [&](const std::vector<WalkEntry>& entries, const DeepClean::IdMaker& ids) {
    for (const auto& entry : entries) seenByDuplicates.push_back(entry.path);
    return std::vector<Item>{item(ids, "b.mov", home + "/Movies/b.mov", 5)};
  };
  finders.large = [&](const std::vector<WalkEntry>& entries, const DeepClean::IdMaker&) {
    for (const auto& entry : entries) seenByLarge.push_back(entry.path);
    return std::vector<Item>();
  };
  make();
  scanned();
  EXPECT_EQ(seenByDuplicates, (std::vector<std::string>{home + "/Movies/a.mov", home + "/Movies/b.mov"}));
  EXPECT_EQ(seenByLarge, (std::vector<std::string>{home + "/Movies/a.mov"}));
}

TEST_F(DeepCleanScanTest, AScanThatRunsPastItsBoundStopsAndPublishesNothingForTheStagesNotReached) {
  bool long_ = false;
  int orphanCalls = 0;
  finders.developerCaches = [&](const DeepClean::IdMaker& ids) {
    // The clock jumps past the bound while this finder runs; what it found is still published.
    if (long_) dispatcher.manualClock().advance(DeepClean::kScanLimitSeconds + 1);
    return std::vector<Item>{item(ids, "DerivedData", "/d/1", 3)};
  };
  finders.orphans = [&](const DeepClean::IdMaker& ids) {
    ++orphanCalls;
    return std::vector<Item>{item(ids, "Leftover", "/o/1", 4)};
  };
  make();
  JSON first = scanned();
  ASSERT_NE(group(first, "orphans"), nullptr);
  EXPECT_EQ(orphanCalls, 1);

  long_ = true;
  JSON stopped = scanned();
  EXPECT_EQ(stopped["scanning"], false);
  EXPECT_NE(group(stopped, "dev"), nullptr);
  EXPECT_EQ(group(stopped, "orphans"), nullptr) << "no item of the older scan stays offered";
  EXPECT_EQ(orphanCalls, 1);
  for (const auto& stage : stopped["stages"]) EXPECT_EQ(stage["state"], "done") << stage["id"];

  long_ = false;
  EXPECT_EQ(engine->state(true)["scanning"], true) << "a later request starts a scan again";
  dispatcher.runUntilIdle();
  EXPECT_NE(group(engine->state(false), "orphans"), nullptr);
}

TEST_F(DeepCleanScanTest, WhileAScanRunsTheReportShowsItsProgressAndTheOlderGroupsNotRedoneYet) {
  JSON during;
  bool look = false;
  finders.installers = [&](const DeepClean::IdMaker& ids) {
    if (look) during = engine->state(false);
    return std::vector<Item>{item(ids, "Xcode.xip", "/i/1", 8)};
  };
  finders.backups = [&](const DeepClean::IdMaker& ids) { return std::vector<Item>{item(ids, "iPhone", "/b/1", 9)}; };
  make();
  scanned();
  look = true;
  engine->state(true);
  dispatcher.runUntilIdle();
  ASSERT_TRUE(during.is_object());
  EXPECT_EQ(during["scanning"], true);
  std::map<std::string, std::string> states;
  for (const auto& stage : during["stages"]) states[stage["id"]] = stage["state"];
  EXPECT_EQ(states["logs"], "done");
  EXPECT_EQ(states["downloads"], "done");
  EXPECT_EQ(states["installers"], "checking");
  EXPECT_EQ(states["backups"], "waiting");
  for (const auto& stage : during["stages"]) {
    if (stage["state"] != "done") {
      EXPECT_EQ(stage["bytes"], 0);
    }
  }
  ASSERT_NE(group(during, "backups"), nullptr) << "the older scan's group stays until its stage publishes";
  EXPECT_EQ(during["reviewBytes"], 8 + 9);
}

}  // namespace
}  // namespace zidaz
