#include "cleanup/freed_space.h"

#include "cleanup/testing/disk_fixtures.h"
#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

namespace zidaz {
namespace {

namespace fs = std::filesystem;
using testing::writeBytes;

int64_t allocated(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return static_cast<int64_t>(status.st_blocks) * 512;
}

class FreedSpaceTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher};
  const fs::path home = mac.home.path();

  FreedSpace measure(const std::vector<fs::path>& paths) {
    std::vector<std::string> texts;
    for (const auto& path : paths) texts.push_back(path.string());
    return measureFreed(texts, mac.platform.files, dispatcher.clock());
  }
  void clones(JSON table) {
    mac.mac.change([&](JSON& model) { model["files"]["clones"] = std::move(table); });
  }
};

TEST_F(FreedSpaceTest, LinksAndClonesCountOnceWhenTheSetHoldsThemAllAndAsSharedOtherwise) {
  writeBytes(home / "one", 10'000);
  writeBytes(home / "folder/a", 20'000);
  writeBytes(home / "folder/b", 30'000);
  writeBytes(home / "folder/c", 40'000);
  writeBytes(home / "linked", 50'000);
  fs::create_directories(home / "elsewhere");
  fs::create_hard_link(home / "linked", home / "elsewhere/linked-too");
  writeBytes(home / "pair/first", 60'000);
  fs::create_hard_link(home / "pair/first", home / "pair/second");
  writeBytes(home / "cloned", 70'000);
  writeBytes(home / "copy/cloned", 70'000);
  fs::create_symlink(home / "folder", home / "link");
  clones({{"cloned", {{"id", 7}, {"refs", 2}}}, {"copy/cloned", {{"id", 7}, {"refs", 2}}}});

  const int64_t one = allocated(home / "one");
  const int64_t folder = allocated(home / "folder/a") + allocated(home / "folder/b") + allocated(home / "folder/c");
  const int64_t linked = allocated(home / "linked");
  const int64_t pair = allocated(home / "pair/first");
  const int64_t cloned = allocated(home / "cloned");
  struct Case {
    const char* name;
    std::vector<fs::path> paths;
    FreedSpace expected;
  } cases[] = {
      {"an ordinary file", {home / "one"}, {one, 0}},
      {"a folder of three files, the folder adding nothing", {home / "folder"}, {folder, 0}},
      {"a link to elsewhere stays", {home / "linked"}, {0, linked}},
      {"both links as two paths", {home / "pair/first", home / "pair/second"}, {pair, 0}},
      {"both links inside one folder", {home / "pair"}, {pair, 0}},
      {"one link of two as the folder with the other outside", {home / "elsewhere"}, {0, linked}},
      {"one clone of two", {home / "cloned"}, {0, cloned}},
      {"both clones", {home / "cloned", home / "copy"}, {cloned, 0}},
      {"a symbolic link is not followed", {home / "link"}, {0, 0}},
      {"a missing path", {home / "missing"}, {0, 0}},
      {"no paths", {}, {0, 0}},
  };
  for (const auto& test : cases) EXPECT_EQ(measure(test.paths), test.expected) << test.name;
}

TEST_F(FreedSpaceTest, AFileWhoseCloneCountIsOneOrUnreadableIsFreedInFull) {
  writeBytes(home / "alone", 10'000);
  writeBytes(home / "odd", 10'000);
  clones({{"alone", {{"id", 3}, {"refs", 1}}}, {"odd", {{"id", "x"}, {"refs", 2}}}});
  EXPECT_EQ(measure({home / "alone", home / "odd"}), (FreedSpace{allocated(home / "alone") + allocated(home / "odd"), 0}));
}

TEST_F(FreedSpaceTest, TheScanBoundStopsTheWalk) {
  for (int i = 0; i < 10; ++i) writeBytes(home / "many" / std::to_string(i), 10'000);
  testing::JumpingClock clock(1);
  EXPECT_EQ(measureFreed({(home / "many").string()}, mac.platform.files, clock, 0), (FreedSpace{0, 0}));
  EXPECT_GT(measureFreed({(home / "many").string()}, mac.platform.files, clock).freed, 0);
}

TEST(LocalSnapshotsTest, OnlyATimeMachineSnapshotCounts) {
  struct Case {
    JSON section;
    bool expected;
  } cases[] = {
      {JSON::object(), false},
      {{{"snapshots", JSON::array()}}, false},
      {{{"snapshots", JSON::array({"com.example.backup.2024-06-01"})}}, false},
      {{{"snapshots", JSON::array({"com.apple.TimeMachine.2024-06-01-120000.local"})}}, true},
  };
  for (const auto& test : cases) {
    ManualDispatcher dispatcher;
    testing::TestMac mac(dispatcher, {{"timeMachine", test.section}}, testing::Described::inFile);
    EXPECT_EQ(hasLocalSnapshots(mac.platform), test.expected) << test.section.dump();
    const std::vector<JSON> calls = {JSON{{"tool", "tmutil"}, {"arguments", JSON::array({"listlocalsnapshots", "/"})}}};
    EXPECT_EQ(testing::toolCalls(mac.home.path()), calls);
  }
}

}  // namespace
}  // namespace zidaz
