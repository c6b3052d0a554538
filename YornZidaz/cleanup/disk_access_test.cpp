#include "cleanup/disk_access.h"

#include "platform/testing/test_mac.h"
#include "platform/user_defaults.h"

#include "cleanup/testing/disk_fixtures.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace zidaz {
namespace {

namespace fs = std::filesystem;
using testing::duBytes;
using testing::JumpingClock;
using testing::writeBytes;

class DiskAccessTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac = std::make_unique<testing::TestMac>(dispatcher);
  std::string home = mac->home.path().string();

  DiskAccess access() { return DiskAccess(mac->platform, dispatcher.clock()); }
  void allow(JSON names) { mac->platform.defaults.set("cleanup.folders", std::move(names)); }
};

TEST_F(DiskAccessTest, ProtectedListIsTheTableThenEachPersonalFolderNotAllowed) {
  auto folders = access().protectedFolders();
  ASSERT_EQ(folders.size(), 28u);
  EXPECT_EQ(folders.front(), home + "/Library/Containers");
  EXPECT_EQ(folders[23], home + "/Pictures/Photos Library.photoslibrary");
  EXPECT_EQ(std::vector<std::string>(folders.begin() + 24, folders.end()),
            (std::vector<std::string>{home + "/Desktop", home + "/Documents", home + "/Downloads", home + "/Music"}));

  allow({"Downloads"});
  folders = access().protectedFolders();
  EXPECT_EQ(folders.size(), 27u);
  EXPECT_EQ(std::count(folders.begin(), folders.end(), home + "/Downloads"), 0);
  // A list that is not all texts, or not a list, allows nothing.
  for (JSON odd : {JSON{"Downloads", 3}, JSON("Downloads")}) {
    allow(odd);
    EXPECT_EQ(access().protectedFolders().size(), 28u) << odd;
  }
}

TEST_F(DiskAccessTest, IsProtectedAndHoldsProtectedFollowTheChoiceAndIgnoreCase) {
  struct Case {
    std::string path;
    bool isProtected;
    bool holdsProtected;
  };
  const Case cases[] = {
      {"~/Library/Mail", true, false},
      {"~/Library/Mail/", true, false},
      {"~/Library/Mail/V10/x", true, false},
      {home + "/Library/Mail/", true, false},
      {home + "//Library/./Caches/../Mail", true, false},
      {"~/Library/Mailbox", false, false},
      {"~/Library/MailDrop", false, false},
      {"~/Library", false, true},
      {"~/Library/Caches", false, false},
      {"~", false, true},
      {"~/", false, true},
      {home, false, true},
      {"/", false, true},
      {"~/Pictures", false, true},
      {"~/Desktop/notes", true, false},
      {"~/Downloads", true, false},
      // The Mac's file system ignores case, and so do the checks.
      {"~/library/mail", true, false},
      {"~/LIBRARY/MAIL/inbox", true, false},
      {"~/library", false, true},
      {"~/DESKTOP", true, false},
      {"~/pictures/photos library.PHOTOSLIBRARY", true, false},
  };
  DiskAccess rules = access();
  for (const Case& c : cases) {
    EXPECT_EQ(rules.isProtected(c.path), c.isProtected) << c.path;
    EXPECT_EQ(rules.holdsProtected(c.path), c.holdsProtected) << c.path;
  }
  // The choice is read again at every check.
  allow({"Desktop", "Downloads"});
  EXPECT_FALSE(rules.isProtected("~/Desktop/notes"));
  EXPECT_FALSE(rules.isProtected("~/downloads"));
  EXPECT_TRUE(rules.isProtected("~/Documents"));
}

TEST_F(DiskAccessTest, StandardisesAsTheMacDoes) {
  const std::pair<std::string, std::string> cases[] = {
      {"~", home},          {"~/", home},       {"~/a//b/", home + "/a/b"}, {"~/a/./b/../c", home + "/a/c"},
      {"/..", "/"},         {"//", "/"},        {"/a/../../b", "/b"},       {"~root/x", "~root/x"},
      {"a/../../b", "../b"},
  };
  for (const auto& [path, standardized] : cases) EXPECT_EQ(access().standardizedPath(path), standardized) << path;
}

TEST_F(DiskAccessTest, FolderSizeSplitsWhatHoldsProtectedFoldersAndCountsThemZero) {
  writeBytes(mac->home.path() / "Library/Mail/V10/mailbox", 20 * 1000 * 1000);
  writeBytes(mac->home.path() / "Library/Containers/app/data", 3 * 1000 * 1000);
  writeBytes(mac->home.path() / "Library/Caches/cache", 150000);
  writeBytes(mac->home.path() / "Desktop/picture", 2 * 1000 * 1000);
  writeBytes(mac->home.path() / ".hidden", 70000);
  writeBytes(mac->home.path() / "Projects/code", 40000);
  DiskAccess rules = access();
  const fs::path& root = mac->home.path();
  int64_t unprotected = duBytes(root / "Library/Caches") + duBytes(root / ".hidden") + duBytes(root / "Projects") +
                        duBytes(root / "journal.jsonl");
  EXPECT_EQ(rules.folderSize("~", 120), unprotected);
  EXPECT_EQ(rules.folderSize(home + "/", 120), unprotected);
  EXPECT_EQ(rules.folderSize("~/Library", 120), duBytes(root / "Library/Caches"));
  EXPECT_EQ(rules.folderSize("~/Library/Caches", 120), duBytes(root / "Library/Caches"));
  EXPECT_EQ(rules.folderSize("~/Library/Mail", 120), 0);
  EXPECT_EQ(rules.folderSize("~/library/mail/V10", 120), 0);
  EXPECT_EQ(rules.folderSize("~/Desktop", 120), 0);
  EXPECT_EQ(rules.folderSize("~/missing", 120), 0);
  allow({"Desktop"});
  EXPECT_EQ(rules.folderSize("~/Desktop", 120), duBytes(root / "Desktop"));

  // A measurement that outlives its limit counts 0, not what it had counted so far.
  for (int i = 0; i < 2000; ++i) writeBytes(root / "Projects/many" / std::to_string(i), 10);
  JumpingClock jumping(60);
  DiskAccess late(mac->platform, jumping);
  EXPECT_EQ(late.folderSize("~/Projects", 100), 0);
  EXPECT_EQ(late.folderSize("~/Projects", 1e9), duBytes(root / "Projects"));
}

TEST_F(DiskAccessTest, SavesTheFoldersSortedAndNotesPermissionErrors) {
  DiskAccess::saveCleanupFolders(mac->platform.defaults, {"Music", "Desktop"});
  EXPECT_EQ(mac->platform.defaults.value("cleanup.folders"), (JSON{"Desktop", "Music"}));
  DiskAccess::saveCleanupFolders(mac->platform.defaults, {});
  EXPECT_EQ(mac->platform.defaults.value("cleanup.folders"), JSON::array());

  for (int code : {1, 13, 257}) {
    bool flag = false;
    EXPECT_TRUE(DiskAccess::isPermissionError(code, flag));
    EXPECT_TRUE(flag) << code;
  }
  for (int code : {2, 20, 256}) {
    bool flag = false;
    EXPECT_TRUE(DiskAccess::isPermissionError(code, flag));
    EXPECT_FALSE(flag) << code;
  }
}

TEST_F(DiskAccessTest, RequestCleanupAccessAsksForEachPersonalFolderItFinds) {
  struct Case {
    const char* name;
    JSON refused;
    std::vector<const char*> folders;  // made under the home folder
    JSON allowed;
  };
  const Case cases[] = {
      {"all there, none refused", JSON::array(), {"Desktop", "Documents", "Downloads", "Music/a/b"},
       {"Desktop", "Documents", "Downloads", "Music"}},
      {"Desktop refused", {"Desktop"}, {"Desktop/x", "Documents", "Downloads", "Music"},
       {"Documents", "Downloads", "Music"}},
      {"a folder inside Music refused", {"Music/Library/Locked"}, {"Desktop", "Documents", "Downloads", "Music/Library/Locked/x"},
       {"Desktop", "Documents", "Downloads"}},
      {"refused deeper than the walk looks", {"Music/a/b/c/d"}, {"Music/a/b/c/d/e"}, {"Music"}},
      {"Music missing", JSON::array(), {"Desktop", "Documents", "Downloads"}, {"Desktop", "Documents", "Downloads"}},
  };
  for (const Case& c : cases) {
    mac = std::make_unique<testing::TestMac>(
        dispatcher, JSON{{"privacy", {{"refused", c.refused}}}, {"appleEvents", {{"consent", {{"com.apple.finder", "granted"}}}}}});
    for (const char* folder : c.folders) fs::create_directories(mac->home.path() / folder);
    auto allowed = access().requestCleanupAccess();
    EXPECT_EQ(mac->platform.defaults.value("cleanup.folders"), c.allowed) << c.name;
    EXPECT_EQ(JSON(std::vector<std::string>(allowed.begin(), allowed.end())), c.allowed) << c.name;
    EXPECT_EQ(mac->platform.defaults.boolean("cleanup.answered"), true) << c.name;

    // Each personal folder that exists is asked for once; the Finder question is asked once.
    std::set<std::string> present;
    for (const char* folder : c.folders) present.insert(fs::path(folder).begin()->string());
    auto asks = mac->journal.entries("privacy");
    ASSERT_EQ(asks.size(), present.size()) << c.name;
    for (const auto& ask : asks) {
      EXPECT_TRUE(present.contains(ask.details["folder"].get<std::string>())) << c.name;
      EXPECT_EQ(ask.details["refused"], c.refused.size() == 1 && c.refused[0] == ask.details["folder"]) << c.name;
    }
    auto events = mac->journal.entries("appleEvents");
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].effect, "askConsent");
    EXPECT_EQ(events[0].details, (JSON{{"target", "com.apple.finder"}, {"answer", 0}}));
  }
}

TEST_F(DiskAccessTest, MusicWalkThatRunsOutOfTimeStillAllowsMusic) {
  mac = std::make_unique<testing::TestMac>(dispatcher, JSON{{"privacy", {{"refused", {"Music/a/locked"}}}}});
  fs::create_directories(mac->home.path() / "Music/a/locked");
  JumpingClock slow(DiskAccess::kMusicWalkSeconds + 1);
  EXPECT_EQ(DiskAccess(mac->platform, slow).requestCleanupAccess(), std::set<std::string>{"Music"});
  JumpingClock quick(0.001);
  EXPECT_EQ(DiskAccess(mac->platform, quick).requestCleanupAccess(), std::set<std::string>{});
}

}  // namespace
}  // namespace zidaz
