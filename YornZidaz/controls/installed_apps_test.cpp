#include "controls/installed_apps.h"

#include "platform/testing/test_mac.h"
#include "platform/testing/write_text.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

std::string plist(const std::string& entries) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>)" + entries + "</dict></plist>";
}

std::string id(const std::string& bundle) { return "<key>CFBundleIdentifier</key><string>" + bundle + "</string>"; }

TEST(InstalledApps, TheFoldersInOrderEachIdentifierOnceWithoutAgentsByName) {
  ManualDispatcher dispatcher;
  TemporaryFolder root;
  testing::TestMac mac(dispatcher, {{"paths", {{"root", root.path().string()}}}});
  auto bundle = [](const std::filesystem::path& app, const std::string& info) {
    std::filesystem::create_directories(app / "Contents");
    test_support::writeText(app / "Contents/Info.plist", info);
  };
  const auto applications = root.path() / "Applications";
  bundle(applications / "Zed.app", plist(id("com.example.zed") + "<key>CFBundleName</key><string>zed</string>"));
  bundle(applications / "Shown.app", plist(id("com.example.shown") +
                                           "<key>CFBundleDisplayName</key><string>Beta</string>"
                                           "<key>CFBundleName</key><string>Other</string>"));
  bundle(applications / "Plain.app", plist(id("com.example.plain") + "<key>CFBundleName</key><integer>3</integer>"));
  bundle(applications / "Agent.app", plist(id("com.example.agent") + "<key>LSUIElement</key><true/>"));
  bundle(applications / "TextFlag.app", plist(id("com.example.textflag") + "<key>LSUIElement</key><string>1</string>"));
  bundle(applications / "Background.app", plist(id("com.example.bg") + "<key>LSBackgroundOnly</key><integer>1</integer>"));
  bundle(applications / "Two.app", plist(id("com.example.two") + "<key>LSBackgroundOnly</key><integer>2</integer>"));
  bundle(applications / "NoID.app", plist("<key>CFBundleName</key><string>No id</string>"));
  bundle(applications / "Binary.app", "bplist00\x01\x02");
  bundle(applications / "Nested.app",
         plist("<key>Info</key><dict><key>CFBundleIdentifier</key><string>com.example.inner</string></dict>" +
               id("com.example.nested")));
  bundle(applications / "Tool.APP", plist(id("com.example.upper")));
  bundle(applications / "Utilities/Disk.app", plist(id("com.example.disk")));
  bundle(applications / "Folder/Deep.app", plist(id("com.example.deep")));
  bundle(root.path() / "System/Applications/Alpha.app", plist(id("com.example.alpha")));
  bundle(mac.platform.home / "Applications/Zed.app", plist(id("com.example.zed") + "<key>CFBundleName</key><string>Home Zed</string>"));
  bundle(mac.platform.home / "Applications/Mine.app", plist(id("com.example.mine")));

  std::vector<std::pair<std::string, std::string>> listed;
  for (const JSON& app : installedApps(mac.paths, mac.platform.home)) listed.emplace_back(app["name"], app["bundle"]);
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                        {"Alpha", "com.example.alpha"},
                        {"Beta", "com.example.shown"},
                        {"Disk", "com.example.disk"},
                        {"Mine", "com.example.mine"},
                        {"Nested", "com.example.nested"},
                        {"Plain", "com.example.plain"},
                        {"TextFlag", "com.example.textflag"},
                        {"Two", "com.example.two"},
                        {"zed", "com.example.zed"},
                    }));
}

}  // namespace
}  // namespace zidaz
