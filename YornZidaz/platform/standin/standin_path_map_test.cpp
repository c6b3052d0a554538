#include "platform/standin/standin_path_map.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace zidaz {
namespace {

class StandInPathMapTest : public ::testing::Test {
 protected:
  ManualClock clock;
  Journal journal{clock};
};

TEST_F(StandInPathMapTest, SystemPathsLieUnderTheDescribedRoot) {
  struct Case {
    const char* macPath;
    const char* underRoot;
  };
  const Case cases[] = {
      {"/Applications", "/fixture/Applications"},
      {"/Library/Caches/com.apple.x", "/fixture/Library/Caches/com.apple.x"},
      {"/var/db/../db/receipts", "/fixture/var/db/receipts"},
      {"/Volumes/../../../etc/passwd", "/fixture/etc/passwd"},
      {"Applications", "/fixture/Applications"},
  };
  StandInMac rooted = StandInMac::fromDescription(journal, {{"paths", {{"root", "/fixture"}}}});
  StandInMac unrooted = StandInMac::fromDescription(journal, JSON::object());
  StandInMac emptyRoot = StandInMac::fromDescription(journal, {{"paths", {{"root", ""}}}});
  StandInPathMap underRoot(rooted, "/tools");
  StandInPathMap asIs(unrooted, "/tools");
  StandInPathMap emptyAsIs(emptyRoot, "/tools");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.macPath);
    EXPECT_EQ(underRoot.system(c.macPath), c.underRoot);
    EXPECT_EQ(asIs.system(c.macPath), c.macPath);
    EXPECT_EQ(emptyAsIs.system(c.macPath), c.macPath);
  }
}

TEST_F(StandInPathMapTest, ToolsOfThisMachineRunAsTheyAreAndOthersAsStandIns) {
  StandInMac mac = StandInMac::fromDescription(journal, JSON::object());
  StandInPathMap paths(mac, "/stand-in/tools");
  for (auto [macPath, names] : std::initializer_list<std::pair<const char*, std::vector<std::string>>>{
           {"/bin/sh", {"sh"}},
           {"/bin/zsh", {"zsh", "sh"}},
           {"/usr/bin/du", {"du"}},
           {"/usr/bin/git", {"git"}},
           {"/bin/ps", {"ps"}},
           {"/bin/kill", {"kill"}},
           {"/usr/bin/env", {"env"}},
       }) {
    SCOPED_TRACE(macPath);
    auto program = paths.tool(macPath);
    EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program;
    EXPECT_NE(std::find(names.begin(), names.end(), program.filename().string()), names.end()) << program;
  }
  EXPECT_EQ(paths.tool("/usr/bin/osascript"), "/stand-in/tools/osascript");
  EXPECT_EQ(paths.tool("/usr/bin/pmset"), "/stand-in/tools/pmset");
  EXPECT_EQ(paths.tool("/Applications/Xcode.app/Contents/Developer/usr/bin/simctl"), "/stand-in/tools/simctl");
}

TEST_F(StandInPathMapTest, TheDefaultToolsFolderHoldsTheBuiltStandInTools) {
  auto folder = StandInPathMap::defaultToolsFolder();
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
  for (const char* tool : {"open", "shortcuts", "pmset"})
    EXPECT_TRUE(std::filesystem::exists(folder / tool)) << tool;
}

}  // namespace
}  // namespace zidaz
