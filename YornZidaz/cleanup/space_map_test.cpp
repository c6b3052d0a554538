#include "cleanup/space_map.h"

#include "cleanup/deep_clean.h"
#include "cleanup/finders.h"
#include "cleanup/folder_walk.h"
#include "cleanup/storage_scan.h"
#include "platform/testing/test_mac.h"

#include "cleanup/testing/disk_fixtures.h"
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace zidaz {
namespace {

namespace fs = std::filesystem;
using testing::writeBytes;

class SpaceMapTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher};
  const fs::path& home = mac.home.path();
  SpaceMap map{mac.platform, dispatcher};

  int64_t measured(const fs::path& path) {
    return FolderWalk(dispatcher.clock(), dispatcher.clock().monotonic() + 60).measure(path).value_or(-1);
  }
  // The answer once its measurement has run.
  JSON settled(const std::string& path) {
    map.answer(path);
    dispatcher.runUntilIdle();
    return map.answer(path).value_or(JSON());
  }
};

TEST_F(SpaceMapTest, FirstAskMeasuresThenTheAnswerCarriesTheChildrenLargestFirst) {
  writeBytes(home / "Projects/big", 300000);
  writeBytes(home / "notes.txt", 20000);
  writeBytes(home / "empty.txt", 0);
  writeBytes(home / "Safari.app/Contents/binary", 90000);
  writeBytes(home / "Library/Mail/mailbox", 500000);
  writeBytes(home / "Desktop/picture", 400000);

  auto first = map.answer("~");
  EXPECT_EQ(first, (JSON{{"path", "~"}, {"measuring", true}}));
  EXPECT_EQ(map.answer("~/"), first) << "asked again while queued: not queued twice";
  dispatcher.runUntilIdle();

  JSON answer = map.answer("~/").value();
  EXPECT_EQ(answer["path"], "~");
  EXPECT_EQ(answer["measuring"], false);
  // Library holds protected folders, so it is split and its Mail counts 0; Desktop is protected and
  // left out; the empty file counts 0 and is not shown.
  JSON expected = JSON::array({
      {{"name", "Projects"}, {"bytes", measured(home / "Projects")}, {"folder", true}},
      {{"name", "Safari.app"}, {"bytes", measured(home / "Safari.app")}, {"folder", false}},
      {{"name", "notes.txt"}, {"bytes", measured(home / "notes.txt")}, {"folder", false}},
  });
  JSON children = answer["children"];
  // The journal file of the test Mac lives in the home folder too.
  children.erase(std::remove_if(children.begin(), children.end(),
                                [](const JSON& child) { return child["name"] == "journal.jsonl" || child["name"] == "Library"; }),
                 children.end());
  EXPECT_EQ(children, expected);
  int64_t sum = 0;
  for (const JSON& child : answer["children"]) sum += child["bytes"].get<int64_t>();
  EXPECT_EQ(answer["bytes"], sum);
  for (const JSON& child : answer["children"])
    if (child["name"] == "Library") {
      EXPECT_LT(child["bytes"].get<int64_t>(), 500000) << "Mail is not counted";
    }
}

TEST_F(SpaceMapTest, MoreThanFortyChildrenEndInEverythingElse) {
  for (int i = 0; i < 45; ++i) writeBytes(home / "Many" / ("f" + std::to_string(i)), (i + 1) * 4096);
  JSON answer = settled("~/Many");
  ASSERT_EQ(answer["children"].size(), 41u);
  int64_t shown = 0;
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(answer["children"][i]["name"], "f" + std::to_string(44 - i));
    shown += answer["children"][i]["bytes"].get<int64_t>();
  }
  int64_t rest = 0;
  for (int i = 0; i < 5; ++i) rest += measured(home / "Many" / ("f" + std::to_string(i)));
  EXPECT_EQ(answer["children"][40],
            (JSON{{"name", "Everything else"}, {"bytes", rest}, {"folder", false}, {"rest", true}}));
  EXPECT_EQ(answer["bytes"], shown + rest);
}

TEST_F(SpaceMapTest, AnswerIsFreshFor600Seconds) {
  writeBytes(home / "Work/a", 10000);
  JSON before = settled("~/Work");
  writeBytes(home / "Work/b", 50000);
  dispatcher.advance(599);
  EXPECT_EQ(map.answer("~/Work"), before);
  dispatcher.advance(1);
  JSON refreshing = map.answer("~/Work").value();
  EXPECT_EQ(refreshing["measuring"], true);
  EXPECT_EQ(refreshing["children"], before["children"]) << "the stale answer is sent while it is measured again";
  dispatcher.runUntilIdle();
  JSON after = map.answer("~/Work").value();
  EXPECT_EQ(after["measuring"], false);
  EXPECT_EQ(after["children"].size(), 2u);
}

TEST_F(SpaceMapTest, ProtectedFoldersGetTheBlockedAnswerInAnyCase) {
  fs::create_directories(home / "Library/Mail");
  for (const char* path : {"~/Library/Mail", "~/library/mail", "~/LIBRARY/Mail/V10", "~/Desktop"}) {
    EXPECT_EQ(map.answer(path), (JSON{{"path", std::string(path)}, {"measuring", false}, {"children", JSON::array()},
                                      {"bytes", 0}, {"blocked", true}, {"note", SpaceMap::kBlockedNote}}))
        << path;
  }
  dispatcher.runUntilIdle();
  EXPECT_EQ(map.answer("~/Library/Mail").value()["bytes"], 0) << "nothing was measured or stored";
}

TEST_F(SpaceMapTest, RefusesPathsOutsideTheHomeFolderAndThroughLinks) {
  fs::create_directories(home / "real/inner");
  fs::create_directory_symlink("/", home / "root-link");
  fs::create_directory_symlink(home / "Library", home / "lib");
  fs::create_directory_symlink(home / "real", home / "real-link");
  const std::pair<std::string, bool> cases[] = {
      {"Documents", false},          {"/etc", false},       {"~root", false},         {"~/a/../b", false},
      {std::string("~/a\0b", 5), false}, {"~/root-link", false}, {"~/lib/Mail", false}, {"~/real-link/inner", false},
      {"~/./real", true},            {"~/", true},          {"~", true},              {"~/real/inner", true},
      {"~/missing/deeper", true},
  };
  for (const auto& [path, accepted] : cases) EXPECT_EQ(map.answer(path).has_value(), accepted) << path;
  auto dotted = map.answer("~/./real");
  EXPECT_EQ((*dotted)["path"], "~/real");
}

TEST_F(SpaceMapTest, LinkSwappedInAfterTheCheckIsNotFollowed) {
  writeBytes(home / "Work/a", 10000);
  writeBytes(home / "Elsewhere/big", 800000);
  EXPECT_TRUE(map.answer("~/Work"));
  // Between the ask and the measurement the folder becomes a link to another one.
  fs::rename(home / "Work", home / "Work-old");
  fs::create_directory_symlink(home / "Elsewhere", home / "Work");
  dispatcher.runUntilIdle();
  fs::remove(home / "Work");
  fs::rename(home / "Work-old", home / "Work");
  JSON answer = map.answer("~/Work").value();
  EXPECT_EQ(answer["children"], JSON::array());
  EXPECT_EQ(answer["bytes"], 0);
}

// Watches folders for any open or read, as a Mac's privacy guard would notice one.
class OpenWatch {
 public:
  OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() { ::close(fd_); }
  bool watch(const fs::path& folder) { return ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS) >= 0; }
  // Events seen since the last call.
  int events() {
    alignas(inotify_event) char buffer[4096];
    int count = 0;
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;)
      for (ssize_t at = 0; at < got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buffer + at)->len)
        ++count;
    return count;
  }

 private:
  int fd_;
};

TEST_F(SpaceMapTest, MappingTheHomeFolderAndAStorageScanOpenNoProtectedFolder) {
  writeBytes(home / "Library/Mail/V10/mailbox", 100000);
  writeBytes(home / "Library/Containers/app/data", 100000);
  writeBytes(home / "Desktop/picture", 100000);
  writeBytes(home / "Library/Caches/cache", 100000);
  writeBytes(home / "Library/Application Support/AddressBook/cards", 100000);
  writeBytes(home / "Library/Application Support/SomeApp/data", 100000);
  // The protected address book looks like an app's web data, also through a link beside it.
  writeBytes(home / "Library/Application Support/AddressBook/Preferences", 100);
  writeBytes(home / "Library/Application Support/AddressBook/Cache/data", 30'000'000);
  fs::create_directory_symlink(home / "Library/Application Support/AddressBook",
                               home / "Library/Application Support/Contacts");
  OpenWatch watch;
  for (const char* folder : {"Library/Mail", "Library/Containers", "Desktop", "Library/Application Support/AddressBook"})
    ASSERT_TRUE(watch.watch(home / folder));
  JSON answer = settled("~");
  EXPECT_GT(answer["bytes"].get<int64_t>(), 0);
  settled("~/Library");
  EXPECT_EQ(watch.events(), 0);
  // A whole storage scan, App data (which holds protected folders) among its places.
  StorageScan storage(mac.platform, dispatcher, [] { return std::optional<int>(0); });
  storage.state(true, false);
  dispatcher.runUntilIdle();
  EXPECT_TRUE(storage.state(false, true).contains("age"));
  EXPECT_EQ(watch.events(), 0);
  // A whole clean-up scan with its finders, and moving what it offers to the Trash.
  writeBytes(home / "Library/Logs/big.log", 6'000'000);
  CleanupFinders finders(mac.platform, dispatcher.clock());
  DeepClean cleanup(mac.platform, dispatcher, &storage, finders.stages(nullptr));
  cleanup.state(true);
  dispatcher.runUntilIdle();
  JSON report = cleanup.state(false);
  ASSERT_EQ(report["groups"].size(), 1u);
  EXPECT_EQ(cleanup.trash({report["groups"][0]["items"][0]["id"]}).second, std::nullopt);
  EXPECT_EQ(watch.events(), 0);
  // The watch itself sees an open.
  FolderHandle::open(home / "Desktop");
  EXPECT_GT(watch.events(), 0);
}

}  // namespace
}  // namespace zidaz
