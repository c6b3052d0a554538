#include "cleanup/project_files.h"

#include "base/file_io.h"
#include "cleanup/testing/disk_fixtures.h"
#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace zidaz {
namespace {

namespace fs = std::filesystem;
using Project = ProjectFiles::Project;

void touch(const fs::path& file, const std::string& text = "") {
  fs::create_directories(file.parent_path());
  writeFileAtomically(file, text);
}

void git(const fs::path& folder, const std::string& arguments) {
  const std::string command = "git -c user.name=Test -c user.email=test@example.invalid -C '" + folder.string() +
                              "' " + arguments + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void setDate(const fs::path& path, double seconds) {
  const struct timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::lutimes(path.c_str(), times), 0) << path;
}

class ProjectFilesTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  TemporaryFolder scratch;
  std::unique_ptr<testing::TestMac> mac;
  fs::path home;

  // A Mac with or without developer tools (the command-line tools' folder under its root).
  void makeMac(bool developerTools) {
    fs::path root = scratch.path() / "root";
    fs::remove_all(root);
    fs::create_directories(root);
    if (developerTools) fs::create_directories(root / "Library/Developer/CommandLineTools");
    mac = std::make_unique<testing::TestMac>(dispatcher, JSON::object({{"paths", {{"root", root.string()}}}}),
                                             testing::Described::inFile);
    home = mac->home.path();
  }
  void SetUp() override { makeMac(true); }

  // Project folder (relative to the home folder) to the names of its targets below it.
  std::map<std::string, std::vector<std::string>> found(const Clock* clock = nullptr, double budget = 90) {
    ProjectFiles files(mac->platform, clock ? *clock : dispatcher.clock());
    std::map<std::string, std::vector<std::string>> out;
    for (const Project& project : files.find(home.string(), budget)) {
      auto& targets = out[fs::path(project.folder).lexically_relative(home).string()];
      for (const auto& target : project.targets) targets.push_back(fs::path(target).lexically_relative(project.folder).string());
    }
    return out;
  }
  using Found = std::map<std::string, std::vector<std::string>>;
};

TEST_F(ProjectFilesTest, BuildFoldersNeedTheirMarkerBesideThem) {
  touch(home / "code/web/package.json");
  fs::create_directories(home / "code/web/node_modules/inner/node_modules");
  touch(home / "code/web/node_modules/inner/package.json");
  // Without package.json a node_modules folder is nothing, and still not searched.
  fs::create_directories(home / "code/loose/node_modules/deep/node_modules");
  touch(home / "code/loose/node_modules/deep/package.json");
  touch(home / "code/app/build.gradle");
  fs::create_directories(home / "code/app/build");
  touch(home / "code/kts/settings.gradle.kts");
  fs::create_directories(home / "code/kts/.gradle");
  fs::create_directories(home / "code/rust/target");  // no Cargo.toml
  touch(home / "code/swift/Package.swift");
  fs::create_directories(home / "code/swift/.build");
  EXPECT_EQ(found(), (Found{{"code/web", {"node_modules"}}, {"code/kts", {".gradle"}}, {"code/swift", {".build"}}}));
}

TEST_F(ProjectFilesTest, InARepositoryOnlyWhatGitIgnoresIsOffered) {
  for (const char* name : {"ignored", "tracked"}) {
    fs::path repository = home / "code" / name;
    touch(repository / "Cargo.toml");
    fs::create_directories(repository / "target");
    touch(repository / "target/out.o");
    git(repository, "init -q");
  }
  touch(home / "code/ignored/.gitignore", "target/\n");
  // Build folders deeper in a repository belong to its root folder, as one project.
  fs::path mono = home / "code/mono";
  git(mono.parent_path(), "init -q mono");
  touch(mono / ".gitignore", "node_modules/\nPods/\n");
  touch(mono / "apps/site/package.json");
  fs::create_directories(mono / "apps/site/node_modules");
  touch(mono / "ios/Podfile");
  fs::create_directories(mono / "ios/Pods");
  EXPECT_EQ(found(), (Found{{"code/ignored", {"target"}}, {"code/mono", {"apps/site/node_modules", "ios/Pods"}}}));
  // Each check is one git run, after one look for the developer tools.
  const auto calls = testing::toolCalls(home);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["tool"], "xcode-select");
  EXPECT_EQ(calls[0]["arguments"], JSON::array({"-p"}));
}

TEST_F(ProjectFilesTest, WithoutDeveloperToolsARepositoryOffersOnlyNodeModulesAndNext) {
  makeMac(false);
  fs::path repository = home / "code/shop";
  fs::create_directories(home / "code");
  git(home / "code", "init -q shop");
  touch(repository / ".gitignore", "node_modules/\n.next/\ntarget/\nPods/\nbuild/\n");
  for (const char* marker : {"package.json", "Cargo.toml", "Podfile", "build.gradle"}) touch(repository / marker);
  for (const char* folder : {"node_modules", ".next", "target", "Pods", "build"}) fs::create_directories(repository / folder);
  auto projects = found();
  ASSERT_EQ(projects.size(), 1u);
  auto targets = projects["code/shop"];
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{".next", "node_modules"}));
}

TEST_F(ProjectFilesTest, HiddenAndSkippedFoldersAtTheTopAreNotSearchedButDeeperOnesAre) {
  for (const char* top : {".Trash/old", "Library/proj", "Music/proj", "code/.hidden/proj"}) {
    touch(home / top / "package.json");
    fs::create_directories(home / top / "node_modules");
  }
  // A folder link is never followed; a package is not entered.
  fs::create_symlink(home / "code/.hidden", home / "code/link");
  touch(home / "code/Tool.app/package.json");
  fs::create_directories(home / "code/Tool.app/node_modules");
  EXPECT_EQ(found(), (Found{{"code/.hidden/proj", {"node_modules"}}}));
}

TEST_F(ProjectFilesTest, TheBudgetStopsTheSearchAndWhatWasFoundIsStillChecked) {
  for (const char* name : {"a", "z"}) {
    touch(home / name / "package.json");
    fs::create_directories(home / name / "node_modules");
  }
  // One look at the clock sets the deadline, then one per entry: "a", its two entries, then "z".
  testing::JumpingClock clock(1);
  EXPECT_EQ(found(&clock, 3.5), (Found{{"a", {"node_modules"}}}));
}

TEST_F(ProjectFilesTest, AWorktreeIsNamedAfterItsRepositoryAndDatedByItsLogs) {
  fs::path shop = home / "code/shop";
  fs::create_directories(home / "code");
  git(home / "code", "init -q shop");
  git(shop, "commit -q --allow-empty -m start");
  git(shop, "worktree add -q .claude/worktrees/fix-cart");
  fs::path worktree = shop / ".claude/worktrees/fix-cart";
  touch(worktree / "package.json");
  touch(worktree / ".gitignore", "node_modules/\n");
  fs::create_directories(worktree / "node_modules");

  for (const auto& entry : fs::directory_iterator(worktree)) setDate(entry.path(), 1'600'000'000);
  setDate(shop / ".git/worktrees/fix-cart/logs/HEAD", 1'700'000'000);
  EXPECT_EQ(ProjectFiles::lastChanged(worktree.string()), 1'700'000'000);
  // A build folder's own date is left out.
  setDate(worktree / "node_modules", 1'800'000'000);
  EXPECT_EQ(ProjectFiles::lastChanged(worktree.string()), 1'700'000'000);

  ProjectFiles files(mac->platform, dispatcher.clock());
  bool seen = false;
  for (const Project& project : files.find(home.string(), 90)) {
    if (project.folder != worktree.string()) continue;
    seen = true;
    EXPECT_EQ(project.name, "shop, fix-cart");
    EXPECT_EQ(project.targets, std::vector<std::string>{(worktree / "node_modules").string()});
    EXPECT_EQ(project.changed, 1'700'000'000);
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(ProjectFiles::lastChanged((home / "missing").string()), std::nullopt);
}

TEST(ProjectNameTest, WorktreesAreNamedAfterTheirRepository) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Users/someone/code/shop/.claude/worktrees/fix-cart", "shop, fix-cart"},
      {"/Users/someone/code/shop/worktrees/fix-cart", "shop, fix-cart"},
      {"/Users/someone/worktrees/x", "someone, x"},
      {"/worktrees/x", "x"},
      {"/Users/someone/code/shop/worktrees", "worktrees"},
      {"/Users/someone/code/shop", "shop"},
  };
  for (const auto& [folder, name] : cases) EXPECT_EQ(ProjectFiles::projectName(folder), name) << folder;
}

TEST(GitRootTest, TheRootItselfIsNeverARepository) {
  TemporaryFolder folder;
  const fs::path root = folder.path();
  fs::create_directories(root / ".git");
  fs::create_directories(root / "repo/.git");
  fs::create_directories(root / "repo/deep/er");
  fs::create_directories(root / "plain/x");
  EXPECT_EQ(ProjectFiles::gitRoot((root / "repo/deep/er").string(), root.string()), (root / "repo").string());
  EXPECT_EQ(ProjectFiles::gitRoot((root / "plain/x").string(), root.string()), (root / "plain/x").string());
}

}  // namespace
}  // namespace zidaz
