#include "cleanup/trash_move.h"

#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zidaz {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

class TrashMoveTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher, {{"trash", {{"refuse", {"Library/Caches/in-use"}}}}}};
  const fs::path& home = mac.home.path();
  DiskAccess access{mac.platform, dispatcher.clock()};

  Result<std::string> move(const fs::path& path) { return moveToTrash(mac.platform, access, path.string()); }
};

TEST_F(TrashMoveTest, MovesIntoTheTrashUnderAFreshNameAndRecordsIt) {
  for (int i = 0; i < 3; ++i) touch(home / ("d" + std::to_string(i)) / "a.txt");
  EXPECT_EQ(move(home / "d0/a.txt").value(), "a.txt");
  EXPECT_EQ(move(home / "d1/a.txt").value(), "a 2.txt");
  EXPECT_EQ(move(home / "d2/a.txt").value(), "a 3.txt");
  for (const char* name : {"a.txt", "a 2.txt", "a 3.txt"}) EXPECT_TRUE(fs::exists(home / ".Trash" / name)) << name;
  EXPECT_FALSE(fs::exists(home / "d0/a.txt"));
  EXPECT_EQ(fs::status(home / ".Trash").permissions() & fs::perms::all, fs::perms::owner_all);
  auto moves = mac.journal.entries("trash");
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[0].details, (JSON{{"path", "d0/a.txt"}}));
  EXPECT_EQ(moves[1].details, (JSON{{"path", "d1/a.txt"}, {"as", "a 2.txt"}}));
}

TEST_F(TrashMoveTest, ALinkMovesAsTheLinkAndItsTargetStays) {
  touch(home / "target/keep");
  fs::create_directories(home / "Library/Caches");
  fs::create_directory_symlink(home / "target", home / "Library/Caches/link");
  ASSERT_TRUE(move(home / "Library/Caches/link"));
  EXPECT_TRUE(fs::is_symlink(home / ".Trash/link"));
  EXPECT_TRUE(fs::exists(home / "target/keep"));
}

TEST_F(TrashMoveTest, RefusesWhatWasNotChosenAndLeavesItInPlace) {
  touch(home / "elsewhere/x");
  touch(home / "Library/Mail/x");
  touch(home / "Library/Caches/in-use");
  fs::create_directory_symlink(home / "elsewhere", home / "linked");
  const fs::path cases[] = {
      home,                          // the home folder itself
      home / "linked/x",             // through a link below the home folder
      home / "Library/Mail/x",       // protected
      home / "Documents",            // a personal folder that was not allowed
      home / "Library/Caches/in-use",  // the Mac refuses, as for an item in use
      "/etc/hostname",               // outside the home folder
  };
  for (const auto& path : cases) {
    bool existed = fs::exists(fs::symlink_status(path));
    EXPECT_FALSE(move(path)) << path;
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), existed) << path;
  }
  EXPECT_TRUE(fs::exists(home / "elsewhere/x"));
}

TEST_F(TrashMoveTest, ATrashThatIsALinkIsNotUsed) {
  fs::create_directories(home / "other");
  fs::create_directory_symlink(home / "other", home / ".Trash");
  touch(home / "d/a.txt");
  EXPECT_FALSE(move(home / "d/a.txt"));
  EXPECT_TRUE(fs::exists(home / "d/a.txt"));
  EXPECT_TRUE(fs::is_empty(home / "other"));
}

}  // namespace
}  // namespace zidaz
