#include "platform/standin/standin_files.h"

#include "base/dispatch.h"
#include "base/temporary_folder.h"
#include "platform/standin/standin_path_map.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace zidaz {
namespace {

TEST(StandInFiles, DatesComeFromTheDescriptionAndTheCreationDateFromThisMachine) {
  TemporaryFolder home;
  std::ofstream(home.path() / "plain.txt") << "x";
  ManualClock clock;
  Journal journal(clock, {.keepEntries = true});
  StandInMac mac = StandInMac::fromDescription(
      journal, {{"files", {{"added", {{"Downloads/a.zip", 1000}, {"text", "soon"}}}, {"created", {{"Downloads/a.zip", 900}}}}}});
  StandInFileMetadata files(mac, home.path());
  EXPECT_EQ(files.dateAdded(home.path() / "Downloads/a.zip"), 1000);
  EXPECT_EQ(files.dateAdded(home.path() / "Downloads/../Downloads/a.zip"), 1000);
  EXPECT_EQ(files.creationDate(home.path() / "Downloads/a.zip"), 900);
  // Not a number, not listed, or outside the home folder: no date added.
  EXPECT_EQ(files.dateAdded(home.path() / "text"), std::nullopt);
  EXPECT_EQ(files.dateAdded(home.path() / "plain.txt"), std::nullopt);
  EXPECT_EQ(files.dateAdded("/Downloads/a.zip"), std::nullopt);
  // The creation date not described is the file's birth time here, where the file system keeps one.
  struct statx status {};
  ASSERT_EQ(::statx(AT_FDCWD, (home.path() / "plain.txt").c_str(), 0, STATX_BTIME, &status), 0);
  if (status.stx_mask & STATX_BTIME)
    EXPECT_EQ(files.creationDate(home.path() / "plain.txt"), static_cast<double>(status.stx_btime.tv_sec) +
                                                                    static_cast<double>(status.stx_btime.tv_nsec) / 1e9);
  else
    EXPECT_EQ(files.creationDate(home.path() / "plain.txt"), std::nullopt);
  EXPECT_EQ(files.creationDate(home.path() / "missing"), std::nullopt);
}

TEST(StandInFiles, SpotlightKnowsHomePathsAndMappedMacPaths) {
  ManualClock clock;
  Journal journal(clock, {.keepEntries = true});
  StandInMac mac = StandInMac::fromDescription(
      journal, {{"paths", {{"root", "/srv/mac"}}},
                {"spotlight", {{"lastUsed", {{"Applications/Mine.app", 5}, {"/Applications/Foo.app", 7}}}}}});
  StandInPathMap paths(mac, "/tools");
  StandInSpotlight spotlight(mac, paths, "/home/ann");
  EXPECT_EQ(spotlight.lastUsedDate("/home/ann/Applications/Mine.app"), 5);
  EXPECT_EQ(spotlight.lastUsedDate("/srv/mac/Applications/Foo.app"), 7);
  // The Mac path itself is not where the app lies on this machine.
  EXPECT_EQ(spotlight.lastUsedDate("/Applications/Foo.app"), std::nullopt);
  EXPECT_EQ(spotlight.lastUsedDate("/srv/mac/Applications/Bar.app"), std::nullopt);
}

}  // namespace
}  // namespace zidaz
