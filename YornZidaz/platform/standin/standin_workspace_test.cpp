#include "platform/standin/standin_workspace.h"

#include "base/file_io.h"
#include "platform/path_map.h"
#include "platform/testing/test_mac.h"
#include "platform/tool_runner.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zidaz {
namespace {

namespace fs = std::filesystem;

void writeApp(const fs::path& bundle, const std::string& identifier) {
  fs::create_directories(bundle / "Contents");
  writeFileAtomically(bundle / "Contents/Info.plist",
                      R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>CFBundleIdentifier</key><string>)" +
                          identifier + "</string></dict></plist>");
}

TEST(StandInWorkspaceApps, KnowsTheInstalledAndTheDescribedAppsByIdentifier) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher);
  const fs::path root = mac.home.path() / "mac";
  mac.mac.change([&](JSON& model) {
    model["paths"]["root"] = root.string();
    model["workspace"]["applications"] = JSON::array({{{"bundle", "org.far.App"}, {"path", "/Volumes/Disk/Far App.app"}}});
  });
  writeApp(root / "Applications/Editor.app", "org.sample.Editor");
  writeApp(root / "Applications/Utilities/Console Tool.app", "org.sample.Console");
  writeApp(root / "Applications/Suite/Deep/Deeper.app", "org.sample.Deeper");
  writeApp(mac.home.path() / "Applications/Mine.app", "org.mine.App");
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"org.sample.Editor", "file:///Applications/Editor.app/"},
      {"org.sample.Console", "file:///Applications/Utilities/Console%20Tool.app/"},
      {"org.far.App", "file:///Volumes/Disk/Far%20App.app/"},
      {"org.mine.App", "file://" + (mac.home.path() / "Applications/Mine.app/").string()},
      // Two levels down is too deep.
      {"org.sample.Deeper", std::nullopt},
      {"org.unknown.App", std::nullopt},
  };
  for (const auto& [bundle, url] : cases) EXPECT_EQ(mac.platform.workspace.applicationURL(bundle), url) << bundle;
}

TEST(StandInXcodeSelect, PrintsTheFirstDeveloperFolderThatIsThere) {
  ManualDispatcher dispatcher;
  TemporaryFolder folder;
  const fs::path root = folder.path() / "root";
  testing::TestMac mac(dispatcher, {{"paths", {{"root", root.string()}}}}, testing::Described::inFile);
  auto select = [&] {
    ToolRequest request;
    request.executable = mac.platform.paths.tool("/usr/bin/xcode-select");
    request.arguments = {"-p"};
    request.environment = mac.platform.paths.toolEnvironment();
    return mac.platform.tools.run(request);
  };
  ToolResult none = select();
  EXPECT_EQ(none.exitStatus, 2);
  EXPECT_EQ(none.output, "");
  EXPECT_TRUE(none.errors.starts_with("xcode-select: error: unable to get active developer directory")) << none.errors;

  fs::create_directories(root / "Library/Developer/CommandLineTools");
  EXPECT_EQ(select().output, "/Library/Developer/CommandLineTools\n");
  fs::create_directories(root / "Applications/Xcode.app/Contents/Developer");
  EXPECT_EQ(select().output, "/Applications/Xcode.app/Contents/Developer\n");
  // The chosen folder first, when it is there.
  fs::create_directories(root / "var/db");
  fs::create_symlink("/Applications/Xcode-beta.app/Contents/Developer", root / "var/db/xcode_select_link");
  EXPECT_EQ(select().output, "/Applications/Xcode.app/Contents/Developer\n");
  fs::create_directories(root / "Applications/Xcode-beta.app/Contents/Developer");
  ToolResult chosen = select();
  EXPECT_EQ(chosen.exitStatus, 0);
  EXPECT_EQ(chosen.output, "/Applications/Xcode-beta.app/Contents/Developer\n");
}

}  // namespace
}  // namespace zidaz
