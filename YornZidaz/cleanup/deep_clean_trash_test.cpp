#include "cleanup/deep_clean.h"

#include "cleanup/storage_scan.h"
#include "cleanup/testing/disk_fixtures.h"
#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zidaz {
namespace {

namespace fs = std::filesystem;
using Item = DeepClean::Item;

const JSON kRunning = {
    {{"pid", 10}, {"name", "Slack"}},
    {{"pid", 11}, {"name", "Discord"}},
    {{"pid", 12}, {"name", "Stuck"}, {"bundle", "com.example.stuck"}, {"onQuit", "stays"}},
    {{"pid", 13}, {"name", "Quits"}, {"bundle", "com.example.quits"}},
    {{"pid", 14}, {"name", "Quits helper"}, {"bundle", "com.example.quits"}},
};

// One Mac with a home folder of fixture files, and the engine whose last scan offered `items`.
struct Bench {
  ManualDispatcher dispatcher;
  testing::TestMac mac;
  const fs::path home = mac.home.path();
  std::vector<Item> items;
  StorageScan* storage = nullptr;
  std::unique_ptr<DeepClean> engine;

  explicit Bench(JSON refuse = JSON::array())
      : mac(dispatcher, {{"workspace", {{"running", kRunning}}}, {"trash", {{"refuse", std::move(refuse)}}}}) {}

  std::string file(const std::string& relative, size_t bytes = 4096, char fill = 'x') {
    fs::create_directories((home / relative).parent_path());
    std::ofstream(home / relative, std::ios::binary) << std::string(bytes, fill);
    return (home / relative).string();
  }
  Item& add(const std::string& name, const std::string& url, int64_t bytes) {
    Item item;
    item.name = name;
    item.place = url;
    item.url = url;
    item.bytes = bytes;
    items.push_back(item);
    return items.back();
  }
  // Scans once, so the items are known, and gives their ids by name.
  std::map<std::string, std::string> offer() {
    DeepClean::Finders finders;
    finders.oldDownloads = [this](const DeepClean::IdMaker& ids) {
      std::vector<Item> made = items;
      for (auto& item : made) item.id = ids();
      return made;
    };
    engine = std::make_unique<DeepClean>(mac.platform, dispatcher, storage, finders);
    engine->state(true);
    dispatcher.runUntilIdle();
    std::map<std::string, std::string> ids;
    const JSON report = engine->state(false);
    for (const auto& group : report["groups"])
      for (const auto& item : group["items"]) ids[item["name"]] = item["id"];
    return ids;
  }
  std::vector<std::string> listed() {
    std::vector<std::string> names;
    const JSON report = engine->state(false);
    for (const auto& group : report["groups"])
      for (const auto& item : group["items"]) names.push_back(item["name"]);
    return names;
  }
  // Runs on a work queue, as the agent calls the engine's blocking operations (its questions then reach main).
  template <typename Work>
  auto onWork(Work work) {
    std::optional<decltype(work())> result;
    auto queue = dispatcher.makeConcurrentQueue("yorn.zidaz.work");
    queue->async([&] { result = work(); });
    dispatcher.runUntilIdle();
    return *result;
  }
  std::pair<int64_t, std::optional<std::string>> trash(const std::vector<std::string>& ids) {
    return onWork([&] { return engine->trash(ids); });
  }
  bool inTrash(const std::string& name) const { return fs::exists(fs::symlink_status(home / ".Trash" / name)); }
};

struct Case {
  const char* what;
  std::function<void(Bench&)> arrange;
  std::vector<std::string> chosen;  // item names, or ids the engine never made
  int64_t freed;
  std::optional<std::string> problem;
  std::vector<std::string> stay;  // the items still listed afterwards
};

TEST(DeepCleanTrashTest, EachChosenItemIsCheckedAgainMovedAndWhatStayedIsTold) {
  const Case cases[] = {
      {"unknown ids only", [](Bench& b) { b.add("a", b.file("a"), 100); }, {"c1-99", "x"}, 0,
       "Those items are no longer on the list. Look again and try once more.", {"a"}},
      {"known and unknown ids", [](Bench& b) { b.add("a", b.file("a"), 100); b.add("b", b.file("b"), 50); },
       {"nope", "a"}, 100, std::nullopt, {"b"}},
      {"a duplicate whose keeper lies in a chosen folder stays",
       [](Bench& b) {
         b.file("dir/keep.txt");
         b.add("dir", (b.home / "dir").string(), 300);
         Item& copy = b.add("copy.txt", b.file("copy.txt"), 4096);
         copy.keeper = (b.home / "dir/keep.txt").string();
         copy.stamp = modificationDate(copy.url);
       },
       {"dir", "copy.txt"}, 300, "copy.txt stayed, because the other copy was changed, moved or also chosen.", {"copy.txt"}},
      {"a duplicate whose keeper is gone stays",
       [](Bench& b) {
         Item& copy = b.add("copy.txt", b.file("copy.txt"), 4096);
         copy.keeper = (b.home / "gone.txt").string();
         copy.stamp = modificationDate(copy.url);
       },
       {"copy.txt"}, 0, "copy.txt stayed, because the other copy was changed, moved or also chosen.", {"copy.txt"}},
      {"a duplicate changed since the scan stays",
       [](Bench& b) {
         Item& copy = b.add("copy.txt", b.file("copy.txt"), 4096);
         copy.keeper = b.file("keep.txt");
         copy.stamp = modificationDate(copy.url).value_or(0) - 60;
       },
       {"copy.txt"}, 0, "copy.txt stayed, because the other copy was changed, moved or also chosen.", {"copy.txt"}},
      {"duplicates whose contents differ stay, counted",
       [](Bench& b) {
         for (const char* name : {"one.txt", "two.txt"}) {
           Item& copy = b.add(name, b.file(name), 4096);
           copy.keeper = b.file(std::string("keep-") + name, 4096, 'y');
           copy.stamp = modificationDate(copy.url);
         }
       },
       {"one.txt", "two.txt"}, 0, "2 duplicates stayed, because the other copy was changed, moved or also chosen.",
       {"one.txt", "two.txt"}},
      {"a true duplicate goes",
       [](Bench& b) {
         Item& copy = b.add("copy.txt", b.file("copy.txt"), 4096);
         copy.keeper = b.file("keep.txt");
         copy.stamp = modificationDate(copy.url);
       },
       {"copy.txt"}, 4096, std::nullopt, {}},
      {"one open owner",
       [](Bench& b) { b.add("Slack", b.file("Slack/Cache/x"), 10).owner = "slack"; },
       {"Slack"}, 0, "slack is open, so its cache stayed.", {"Slack"}},
      {"two open owners",
       [](Bench& b) {
         b.add("Slack", b.file("Slack/Cache/x"), 10).owner = "Slack";
         b.add("Discord", b.file("discord/Cache/x"), 10).owner = "Discord";
       },
       {"Slack", "Discord"}, 0, "Slack, Discord are open, so their caches stayed.", {"Slack", "Discord"}},
      {"an app that does not quit within 8 s stays with its leftovers",
       [](Bench& b) {
         Item& app = b.add("Stuck", b.file("Applications/Stuck.app/x"), 1000);
         app.url = (b.home / "Applications/Stuck.app").string();
         app.bundleID = "com.example.stuck";
         app.leftovers = {{b.file("Library/Preferences/stuck.plist"), 5}};
       },
       {"Stuck"}, 0,
       "Stuck did not close, so nothing of it was moved. It may be asking about unsaved work on the Mac.", {"Stuck"}},
      {"an app that quits goes with its leftovers",
       [](Bench& b) {
         Item& app = b.add("Quits", b.file("Applications/Quits.app/x"), 1000);
         app.url = (b.home / "Applications/Quits.app").string();
         app.bundleID = "com.example.quits";
         app.leftovers = {{b.file("Library/Preferences/quits.plist"), 5}, {b.file("Library/Caches/quits/x"), 7}};
       },
       {"Quits"}, 1012, std::nullopt, {}},
      {"one refused item is named", [](Bench& b) { b.add("busy", b.file("busy"), 10); }, {"busy"}, 0,
       "busy could not be moved. It may be in use, or need you to allow it on the Mac.", {"busy"}},
      {"two refused items are counted",
       [](Bench& b) { b.add("busy", b.file("busy"), 10); b.add("busy2", b.file("busy2"), 10); }, {"busy", "busy2"}, 0,
       "2 items could not be moved. It may be in use, or need you to allow it on the Mac.", {"busy", "busy2"}},
      {"a contents-only item with one refused entry leaves the list",
       [](Bench& b) {
         b.file("Logs/a.log");
         b.file("Logs/busy", 8192);
         b.file("Logs/sub/b.log");
         b.add("Logs", (b.home / "Logs").string(), 100'000).contentsOnly = true;
       },
       {"Logs"}, -1, std::nullopt, {}},
      {"every sentence, in order",
       [](Bench& b) {
         Item& copy = b.add("copy.txt", b.file("copy.txt"), 4096);
         copy.keeper = (b.home / "gone.txt").string();
         b.add("busy", b.file("busy"), 10);
         b.add("Slack", b.file("Slack/Cache/x"), 10).owner = "Slack";
         Item& app = b.add("Stuck", b.file("Applications/Stuck.app/x"), 1000);
         app.bundleID = "com.example.stuck";
       },
       {"copy.txt", "busy", "Slack", "Stuck"}, 0,
       "Stuck did not close, so nothing of it was moved. It may be asking about unsaved work on the Mac. Slack is "
       "open, so its cache stayed. busy could not be moved. It may be in use, or need you to allow it on the Mac. "
       "copy.txt stayed, because the other copy was changed, moved or also chosen.",
       {"copy.txt", "busy", "Slack", "Stuck"}},
      {"a contents-only folder that cannot be listed stays and frees nothing",
       [](Bench& b) { b.add("Logs", (b.home / "no-such-folder").string(), 100'000).contentsOnly = true; }, {"Logs"}, 0,
       "Logs could not be moved. It may be in use, or need you to allow it on the Mac.", {"Logs"}},
      {"an empty contents-only folder leaves the list and frees nothing",
       [](Bench& b) {
         fs::create_directories(b.home / "Logs");
         b.add("Logs", (b.home / "Logs").string(), 100'000).contentsOnly = true;
       },
       {"Logs"}, 0, std::nullopt, {}},
      {"a contents-only folder swapped for a link to outside the home folder moves nothing",
       [](Bench& b) {
         b.file("outside/keep-me");
         b.add("Logs", (b.home / "Logs").string(), 100'000).contentsOnly = true;
       },
       {"Logs"}, 0, "Logs could not be moved. It may be in use, or need you to allow it on the Mac.", {"Logs"}},
      {"a leftover in a protected place stays, and the reply says so",
       [](Bench& b) {
         Item& app = b.add("Plain", b.file("Applications/Plain.app/x"), 1000);
         app.url = (b.home / "Applications/Plain.app").string();
         app.leftovers = {{b.file("Library/Mail/plain.db"), 5}, {b.file("Library/Preferences/plain.plist"), 3}};
         Item& book = b.add("AddressBook", b.file("Applications/AddressBook.app/x"), 1000);
         book.url = (b.home / "Applications/AddressBook.app").string();
         book.leftovers = {{(b.home / "Library/Application Support/AddressBook").string(), 0}};
         b.file("Library/Application Support/AddressBook/cards.db");
       },
       {"Plain", "AddressBook"}, 2003,
       "What Plain, AddressBook left in a protected place stayed, as the agent never moves anything there.", {}},
      {"a leftover refused elsewhere stays silently",
       [](Bench& b) {
         Item& app = b.add("Other", b.file("Applications/Other.app/x"), 1000);
         app.url = (b.home / "Applications/Other.app").string();
         app.leftovers = {{(b.home / "Library/Caches/gone").string(), 5}};
       },
       {"Other"}, 1000, std::nullopt, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Bench bench(JSON::array({"busy", "busy2", "Logs/busy"}));
    test.arrange(bench);
    auto ids = bench.offer();
    std::string swapped = std::string(test.what).find("swapped") != std::string::npos ? "Logs" : "";
    if (!swapped.empty()) fs::create_directory_symlink(bench.home / "outside", bench.home / swapped);
    std::vector<std::string> chosen;
    for (const auto& name : test.chosen) chosen.push_back(ids.contains(name) ? ids[name] : name);

    const int64_t refusedEntry = testing::duBytes(bench.home / "Logs/busy");
    auto [freed, problem] = bench.trash(chosen);
    EXPECT_EQ(freed, test.freed == -1 ? 100'000 - refusedEntry : test.freed);
    EXPECT_EQ(problem, test.problem);
    EXPECT_EQ(bench.listed(), test.stay);
    if (!swapped.empty()) {
      EXPECT_TRUE(fs::exists(bench.home / "outside/keep-me"));
    }
    if (std::string(test.what).find("protected") != std::string::npos) {
      EXPECT_TRUE(fs::exists(bench.home / "Library/Mail/plain.db"));
      EXPECT_TRUE(fs::exists(bench.home / "Library/Application Support/AddressBook/cards.db"));
      EXPECT_TRUE(bench.inTrash("plain.plist"));
    }
  }
}

TEST(DeepCleanTrashTest, MovedItemsGoToTheTrashAndAreForgottenWhileTheStorageOverviewTurnsStale) {
  Bench bench;
  bench.add("a", bench.file("a"), 100);
  bench.file("Logs/x.log");
  bench.file("Logs/.hidden");
  bench.add("Logs", (bench.home / "Logs").string(), 500).contentsOnly = true;
  StorageScan storage(bench.mac.platform, bench.dispatcher, [] { return std::optional<int>(0); });
  storage.state(true, false);
  bench.dispatcher.runUntilIdle();
  EXPECT_EQ(storage.state(false, false)["scanning"], false) << "the overview is fresh before the trash";
  bench.storage = &storage;
  auto ids = bench.offer();

  auto [freed, problem] = bench.trash({ids["a"], ids["Logs"]});
  EXPECT_EQ(freed, 600);
  EXPECT_EQ(problem, std::nullopt);
  EXPECT_TRUE(bench.inTrash("a"));
  EXPECT_TRUE(bench.inTrash("x.log"));
  EXPECT_TRUE(bench.inTrash(".hidden"));
  EXPECT_TRUE(fs::is_directory(bench.home / "Logs")) << "a contents-only item keeps its folder";
  EXPECT_TRUE(bench.listed().empty());
  EXPECT_EQ(bench.engine->state(false)["groups"], JSON::array()) << "an emptied group drops out";
  EXPECT_EQ(storage.state(false, false)["scanning"], true) << "the overview was marked stale";
  bench.dispatcher.runUntilIdle();

  // The same ids again are no longer known.
  auto [again, gone] = bench.trash({ids["a"]});
  EXPECT_EQ(again, 0);
  EXPECT_EQ(gone, "Those items are no longer on the list. Look again and try once more.");
}

TEST(DeepCleanTrashTest, QuittingAnAppAsksEveryCopyOnceAndWaitsNoLongerThanEightSeconds) {
  Bench bench;
  bench.offer();
  const double start = bench.dispatcher.clock().monotonic();
  EXPECT_TRUE(bench.onWork([&] { return bench.engine->quitApp("com.example.quits"); }));
  EXPECT_LT(bench.dispatcher.clock().monotonic() - start, 1.0);
  EXPECT_FALSE(bench.onWork([&] { return bench.engine->isBundleRunning("com.example.quits"); }));
  std::vector<int> asked;
  for (const auto& entry : bench.mac.journal.entries("workspace"))
    if (entry.effect == "terminate") asked.push_back(entry.details["pid"]);
  EXPECT_EQ(asked, (std::vector<int>{13, 14}));

  const double before = bench.dispatcher.clock().monotonic();
  EXPECT_FALSE(bench.onWork([&] { return bench.engine->quitApp("com.example.stuck"); }));
  EXPECT_NEAR(bench.dispatcher.clock().monotonic() - before, DeepClean::kQuitSeconds, DeepClean::kQuitStepSeconds);
  EXPECT_TRUE(bench.onWork([&] { return bench.engine->quitApp("com.example.none"); })) << "an app that does not run counts as quit";
}

}  // namespace
}  // namespace zidaz
