#include "cleanup/folder_walk.h"

#include "base/temporary_folder.h"

#include "cleanup/testing/disk_fixtures.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace zidaz {
namespace {

namespace fs = std::filesystem;
using testing::duBytes;
using testing::JumpingClock;
using testing::writeBytes;

// du -kx -d 1 of a folder: each child folder's size by name, and the total under "".
std::map<std::string, int64_t> duDepthOne(const fs::path& folder) {
  std::map<std::string, int64_t> sizes;
  std::istringstream lines(testing::duOutput("-kx -d 1 --exclude='*.photoslibrary' '" + folder.string() + "'"));
  for (std::string line; std::getline(lines, line);) {
    size_t tab = line.find('\t');
    fs::path path = line.substr(tab + 1);
    sizes[path == folder ? "" : path.filename().string()] = std::stoll(line.substr(0, tab)) * 1024;
  }
  return sizes;
}

struct Tree {
  const char* name;
  // Builds the tree in `root` and returns the path to measure.
  std::function<fs::path(const fs::path& root)> build;
};

TEST(FolderWalk, GivesWhatDuGivesForEachTree) {
  const Tree trees[] = {
      {"files and folders",
       [](const fs::path& root) {
         for (int i = 0; i < 30; ++i) writeBytes(root / "t" / ("d" + std::to_string(i % 4)) / std::to_string(i), 1500 * i);
         return root / "t";
       }},
      {"a hard link inside the tree",
       [](const fs::path& root) {
         writeBytes(root / "t/a/big", 300000);
         fs::create_directories(root / "t/b");
         fs::create_hard_link(root / "t/a/big", root / "t/b/again");
         return root / "t";
       }},
      {"a hard link to a file outside the tree",
       [](const fs::path& root) {
         writeBytes(root / "outside", 200000);
         fs::create_directories(root / "t");
         fs::create_hard_link(root / "outside", root / "t/inside");
         return root / "t";
       }},
      {"a sparse file",
       [](const fs::path& root) {
         fs::create_directories(root / "t");
         int fd = ::open((root / "t/sparse").c_str(), O_CREAT | O_WRONLY, 0600);
         EXPECT_EQ(::pwrite(fd, "x", 1, 100 * 1024 * 1024), 1);
         ::close(fd);
         return root / "t";
       }},
      {"an excluded file and folder",
       [](const fs::path& root) {
         writeBytes(root / "t/kept", 5000);
         writeBytes(root / "t/x.photoslibrary", 90000);
         writeBytes(root / "t/sub/Photos Library.photoslibrary/database/big", 400000);
         return root / "t";
       }},
      {"an excluded measured path",
       [](const fs::path& root) {
         writeBytes(root / "Photos.photoslibrary/big", 400000);
         return root / "Photos.photoslibrary";
       }},
      {"a link as the measured path",
       [](const fs::path& root) {
         writeBytes(root / "target/big", 400000);
         fs::create_directory_symlink(root / "target", root / "link");
         return root / "link";
       }},
      {"a link inside",
       [](const fs::path& root) {
         writeBytes(root / "target/big", 400000);
         writeBytes(root / "t/small", 10);
         fs::create_directory_symlink(root / "target", root / "t/link");
         fs::create_symlink(root / "target/big", root / "t/file-link");
         return root / "t";
       }},
      {"an empty folder",
       [](const fs::path& root) {
         fs::create_directories(root / "t");
         return root / "t";
       }},
      {"a file as the measured path",
       [](const fs::path& root) {
         writeBytes(root / "file", 12345);
         return root / "file";
       }},
      {"many entries in one folder",
       [](const fs::path& root) {
         for (int i = 0; i < 3000; ++i) writeBytes(root / "t" / ("entry-with-a-long-name-" + std::to_string(i)), i % 7);
         return root / "t";
       }},
      {"many folders, walked by several threads, with hard links between them",
       [](const fs::path& root) {
         for (int i = 0; i < 60; ++i)
           for (int j = 0; j < 3; ++j) writeBytes(root / "t" / std::to_string(i) / std::to_string(j) / "f", 3000 * j + i);
         for (int i = 1; i < 60; ++i) fs::create_hard_link(root / "t/0/2/f", root / "t" / std::to_string(i) / "link");
         return root / "t";
       }},
      {"a missing path",
       [](const fs::path& root) { return root / "nothing-here"; }},
  };
  SystemClock clock;
  for (const Tree& tree : trees) {
    TemporaryFolder folder;
    fs::path measured = tree.build(folder.path());
    FolderWalk walk(clock, clock.monotonic() + 60);
    auto bytes = walk.measure(measured);
    ASSERT_TRUE(bytes) << tree.name;
    EXPECT_EQ(*bytes, duBytes(measured)) << tree.name;
    EXPECT_EQ(*bytes % 1024, 0) << tree.name;
  }
}

TEST(FolderWalk, DepthOneGivesWhatDuGivesForTheFolderAndEachChildFolder) {
  TemporaryFolder folder;
  const fs::path& root = folder.path();
  writeBytes(root / "a/one", 70000);
  writeBytes(root / "a/deeper/two", 3000);
  writeBytes(root / "b/three", 20000);
  fs::create_hard_link(root / "a/one", root / "b/one-again");
  writeBytes(root / "loose", 9000);
  writeBytes(root / "c.photoslibrary/big", 90000);
  fs::create_directories(root / "empty");
  SystemClock clock;
  auto sizes = FolderWalk(clock, clock.monotonic() + 60).measureDepthOne(root);
  ASSERT_TRUE(sizes);
  std::map<std::string, int64_t> expected = duDepthOne(root);
  std::map<std::string, int64_t> measured(sizes->folders.begin(), sizes->folders.end());
  measured[""] = sizes->total;
  EXPECT_EQ(measured, expected);
}

TEST(FolderWalk, GivesNothingPastItsDeadline) {
  TemporaryFolder folder;
  for (int i = 0; i < 2000; ++i) writeBytes(folder.path() / "t" / std::to_string(i % 40) / std::to_string(i), 1);
  JumpingClock clock(1);
  EXPECT_EQ(FolderWalk(clock, 1'000'000).measure(folder.path() / "t"), duBytes(folder.path() / "t"));
  EXPECT_FALSE(FolderWalk(clock, 0).measure(folder.path() / "t"));
  EXPECT_FALSE(FolderWalk(clock, 0).measureDepthOne(folder.path()));
}

TEST(FolderWalk, LeavesOutPhotoLibrariesByName) {
  const std::pair<const char*, bool> cases[] = {
      {"Photos Library.photoslibrary", true}, {".photoslibrary", true},  {"a.photoslibrary.bak", false},
      {"photoslibrary", false},               {"a.Photoslibrary", false},
  };
  for (const auto& [name, leftOut] : cases) EXPECT_EQ(isLeftOutOfSizes(name), leftOut) << name;
}

}  // namespace
}  // namespace zidaz
