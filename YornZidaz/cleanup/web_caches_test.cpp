#include "cleanup/web_caches.h"

#include "cleanup/finders.h"
#include "cleanup/testing/disk_fixtures.h"
#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace zidaz {
namespace {

namespace fs = std::filesystem;

class WebCachesTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher};
  const fs::path home = mac.home.path();
  const fs::path support = home / "Library/Application Support";
  DiskAccess access{mac.platform, dispatcher.clock()};

  void folder(const fs::path& relative) { fs::create_directories(support / relative); }
  void file(const fs::path& relative) {
    fs::create_directories((support / relative).parent_path());
    std::ofstream(support / relative) << "x";
  }
  // The groups found, each folder relative to Application Support.
  std::map<std::string, std::vector<std::string>> found() {
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& group : WebCaches::find(home.string(), access)) {
      EXPECT_FALSE(groups.contains(group.app)) << group.app;
      for (const auto& path : group.folders) groups[group.app].push_back(fs::path(path).lexically_relative(support).string());
    }
    return groups;
  }
};

TEST_F(WebCachesTest, FindsCacheFoldersBesideAnAppsDataByApp) {
  file("Google/Chrome/Default/Preferences");
  folder("Google/Chrome/Default/Cache/Cache_Data");
  folder("Google/Chrome/Default/Code Cache/js");
  folder("Google/Chrome Beta/Default/Local State");
  folder("Google/Chrome Beta/Default/Cache");
  file("BraveSoftware/Brave-Browser/Default/Network");
  folder("BraveSoftware/Brave-Browser/Default/GPUCache");
  file("Code/Local State");
  folder("Code/Cache");
  folder("Code/CachedData");
  folder("Code/CachedExtensionVSIXs");
  folder("Slack/Local Storage");
  folder("Slack/Cache/Preferences");  // inside a found cache: not entered
  folder("Slack/Cache/Deeper/Cache");
  folder("discord/Session Storage");
  folder("discord/DawnWebGPUCache");
  folder("discord/cache");  // names compare case included
  // Not found: no marker beside it, a file named like a cache, too deep, inside Apple's, the
  // device backups', the agent's own and a protected folder.
  folder("NoMarker/Cache");
  file("Files/Preferences");
  file("Files/Cache");
  file("Deep/a/b/c/Preferences");
  folder("Deep/a/b/c/Cache");
  file("Deeper/a/b/c/d/Preferences");
  folder("Deeper/a/b/c/d/Cache");
  for (const char* top : {"com.apple.Something", "MobileSync", "YornZidaz", "AddressBook"}) {
    file(fs::path(top) / "Preferences");
    folder(fs::path(top) / "Cache");
  }

  const std::map<std::string, std::vector<std::string>> expected = {
      {"Google Chrome",
       {"Google/Chrome/Default/Cache", "Google/Chrome/Default/Code Cache", "Google/Chrome Beta/Default/Cache"}},
      {"Brave Browser", {"BraveSoftware/Brave-Browser/Default/GPUCache"}},
      {"Visual Studio Code", {"Code/Cache", "Code/CachedData", "Code/CachedExtensionVSIXs"}},
      {"Slack", {"Slack/Cache"}},
      {"discord", {"discord/DawnWebGPUCache"}},
      {"Deep", {"Deep/a/b/c/Cache"}},
  };
  EXPECT_EQ(found(), expected);
}

TEST_F(WebCachesTest, NoCacheIsReachedThroughALink) {
  TemporaryFolder elsewhere;
  fs::create_directories(elsewhere.path() / "Profile/Cache");
  std::ofstream(elsewhere.path() / "Profile/Preferences") << "x";
  // Behind a link at the top of Application Support, and below one.
  fs::create_directories(support);
  fs::create_symlink(elsewhere.path(), support / "Linked");
  folder("App");
  fs::create_symlink(elsewhere.path() / "Profile", support / "App/Profile");
  // A link to a protected folder at the top.
  file("AddressBook/Preferences");
  folder("AddressBook/Cache");
  fs::create_symlink(support / "AddressBook", support / "Contacts");
  EXPECT_TRUE(found().empty());
  EXPECT_TRUE(WebCaches::isAppDataFolder((elsewhere.path() / "Profile").string()));
}

TEST_F(WebCachesTest, AnAppDataFolderHoldsOneOfTheMarkers) {
  for (const char* marker : {"Preferences", "Local State", "Network", "Local Storage", "Session Storage", "Code Cache"}) {
    TemporaryFolder data;
    EXPECT_FALSE(WebCaches::isAppDataFolder(data.path().string()));
    fs::create_directories(data.path() / marker);
    EXPECT_TRUE(WebCaches::isAppDataFolder(data.path().string())) << marker;
  }
  EXPECT_FALSE(WebCaches::isAppDataFolder((home / "missing").string()));
  EXPECT_TRUE(WebCaches::group({}).empty());
}

// The caches stage of a whole scan: app caches, then the web caches of apps that are not open.
class CachesStageTest : public WebCachesTest {
 protected:
  std::map<std::string, int64_t> sizes;
  CleanupFinders finders{mac.platform, dispatcher.clock(), [this](const std::string& path, double) {
                           auto size = sizes.find(path);
                           return size == sizes.end() ? int64_t{0} : size->second;
                         }};

  void cache(const std::string& app, int64_t bytes) {
    file(fs::path(app) / "Local Storage");
    folder(fs::path(app) / "Cache");
    sizes[(support / app / "Cache").string()] = bytes;
  }
  void running(JSON apps) {
    mac.mac.change([&](JSON& model) { model["workspace"]["running"] = std::move(apps); });
  }
  JSON cachesGroup() {
    DeepClean engine(mac.platform, dispatcher, nullptr, finders.stages(nullptr));
    engine.state(true);
    dispatcher.runUntilIdle();
    const JSON report = engine.state(false);
    for (const auto& group : report["groups"])
      if (group["id"] == "caches") return group;
    return JSON();
  }
  static std::vector<std::string> names(const JSON& group) {
    std::vector<std::string> out;
    for (const auto& item : group.value("items", JSON::array())) out.push_back(item["name"]);
    return out;
  }
};

TEST_F(CachesStageTest, OpenAppsKeepTheirCachesAndAreNamedInTheDetail) {
  fs::create_directories(home / "Library/Caches/org.sample.app");
  sizes[(home / "Library/Caches/org.sample.app").string()] = 30'000'000;
  cache("Slack", 40'000'000);
  cache("Zulip", 50'000'000);
  cache("Mattermost", 60'000'000);
  cache("Tiny", 20'000'000);
  const std::string plain = "Things apps can fetch again. An app may open a little slower the next time.";

  running(JSON::array());
  JSON group = cachesGroup();
  EXPECT_EQ(group["detail"], plain);
  EXPECT_EQ(names(group), (std::vector<std::string>{"App caches", "Mattermost", "Zulip", "Slack"}));

  running(JSON::array({{{"pid", 10}, {"name", "slack"}}}));
  group = cachesGroup();
  EXPECT_EQ(group["detail"], plain + " Left out because they are open: Slack.");
  EXPECT_EQ(names(group), (std::vector<std::string>{"App caches", "Mattermost", "Zulip"}));

  // One by its name, one by its bundle's file name; named in order.
  running(JSON::array({{{"pid", 11}, {"bundleURL", "file:///Applications/Zulip.app/"}}, {{"pid", 10}, {"name", "Slack"}}}));
  group = cachesGroup();
  EXPECT_EQ(group["detail"], plain + " Left out because they are open: Slack, Zulip.");
  EXPECT_EQ(names(group), (std::vector<std::string>{"App caches", "Mattermost"}));
  ASSERT_EQ(group["items"].size(), 2u);
  EXPECT_EQ(group["items"][1]["place"], "~/Library/Application Support/Mattermost");
}

}  // namespace
}  // namespace zidaz
