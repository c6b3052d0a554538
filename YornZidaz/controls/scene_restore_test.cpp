// Capturing the windows open now and bringing a layout back, on stand-in Macs with the manual clock.

#include "controls/brightness.h"
#include "controls/scenes.h"
#include "controls/windows.h"

#include "base/file_io.h"
#include "platform/standin/standin_mac.h"
#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace zidaz {
namespace {

constexpr char kMoveNeedsTrustText[] =
    "Moving windows needs Accessibility permission. On the Mac, choose Allow keyboard and window control in the "
    "Vantrel Zidaz menu.";

class SceneRestoreTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::unique_ptr<Windows> windows;
  std::unique_ptr<DisplayBrightness> brightness;
  std::unique_ptr<Scenes> scenes;

  // A built-in display 1 (backlight 0.5) and an external display 2 to its right that does not
  // speak DDC/CI; Safari (pid 10) and Mail (pid 11) with one window each; a speaker at 30.
  static JSON baseMac() {
    return JSON::parse(R"({
      "accessibility": {"trusted": true},
      "displays": {"list": [
        {"id": 1, "builtin": true, "backlight": 0.5, "frame": {"x": 0, "y": 0, "width": 1000, "height": 600}},
        {"id": 2, "frame": {"x": 1000, "y": 0, "width": 2000, "height": 1000}}]},
      "audio": {"devices": [{"id": 40, "uid": "u", "name": "Speakers", "outputs": 2, "volume": 30, "muted": false}],
                "defaultOutput": 40},
      "workspace": {"running": [
        {"pid": 10, "name": "Safari", "bundle": "com.apple.Safari", "bundleURL": "file:///Applications/Safari.app/"},
        {"pid": 11, "name": "Mail", "bundle": "com.apple.mail", "bundleURL": "file:///System/Applications/Mail.app/"}]},
      "windowServer": {"windows": [
        {"number": 1, "pid": 10, "frame": {"x": 100, "y": 60, "width": 500, "height": 300}},
        {"number": 2, "pid": 11, "frame": {"x": 1200, "y": 100, "width": 800, "height": 500}}]}
    })");
  }

  void build(JSON changes = JSON::object()) {
    JSON description = baseMac();
    description.merge_patch(changes);
    scenes.reset();
    brightness.reset();
    windows.reset();
    mac = std::make_unique<testing::TestMac>(dispatcher, std::move(description));
    windows = std::make_unique<Windows>(mac->platform, dispatcher);
    brightness = std::make_unique<DisplayBrightness>(mac->platform, dispatcher);
    scenes = std::make_unique<Scenes>(mac->platform.displays, mac->platform.supportFolder());
  }

  // Stores these layouts as the file the store reads, and reads it.
  void store(const std::vector<Scene>& layouts) {
    std::filesystem::create_directories(mac->platform.supportFolder());
    ASSERT_TRUE(writeFileAtomically(Scenes::fileURL(mac->platform.supportFolder()), *Scenes::fileText(layouts)));
    scenes = std::make_unique<Scenes>(mac->platform.displays, mac->platform.supportFolder());
  }

  JSON frameOf(int number) {
    const JSON section = mac->mac.section("windowServer");
    for (const JSON& window : section["windows"])
      if (window["number"] == number) return window["frame"];
    return nullptr;
  }
  void moveInModel(int number, double x, double y) {
    mac->mac.change([&](JSON& model) {
      for (JSON& window : model["windowServer"]["windows"])
        if (window["number"] == number) window["frame"] = {{"x", x}, {"y", y}, {"width", 300}, {"height", 200}};
    });
  }
  static JSON rect(double x, double y, double width, double height) {
    return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
  }
  std::optional<std::string> apply(const std::string& id) { return scenes->apply(*windows, brightness.get(), id); }
  double timed(const std::function<void()>& work) {
    const double before = dispatcher.clock().monotonic();
    work();
    return dispatcher.clock().monotonic() - before;
  }
  // The accessibility effects on windows: "set AXPosition 1", "action AXRaise 2".
  std::vector<std::string> steps(const char* only = nullptr) {
    std::vector<std::string> out;
    for (const auto& entry : mac->journal.entries("accessibility")) {
      const std::string what = entry.effect == "set" ? entry.details["attribute"] : entry.details["action"];
      if (only && what != only) continue;
      out.push_back(entry.effect + " " + what + " " + entry.details["window"].dump());
    }
    return out;
  }
  static SceneWindow saved(std::string bundle, std::string app, DisplayID display, double x, double y) {
    return {std::move(bundle), std::move(app), display, display == 1, x, y, 0.25, 0.25};
  }
};

TEST_F(SceneRestoreTest, CaptureRefusals) {
  struct Case {
    const char* name;
    JSON changes;
    std::string text;
  };
  const Case cases[] = {
      {"untrusted", {{"accessibility", {{"trusted", false}}}},
       "Saving a setup needs Accessibility permission. On the Mac, choose Allow keyboard and window control in the "
       "Vantrel Zidaz menu."},
      {"locked", {{"windowServer", {{"session", {{"CGSSessionScreenIsLocked", 1}}}}}},
       "The Mac is locked. Unlock it to save this setup."},
      {"no windows", {{"windowServer", {{"windows", JSON::array()}}}}, "There are no windows open to remember."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.changes);
    EXPECT_EQ(scenes->capture(*windows, brightness.get(), std::nullopt, std::nullopt), c.text);
    EXPECT_TRUE(scenes->all().empty());
  }
  // A window of an app without a bundle id is not remembered either.
  build(JSON::parse(R"({"workspace": {"running": [{"pid": 10, "name": "Safari"}, {"pid": 11, "name": "Mail"}]}})"));
  EXPECT_EQ(scenes->capture(*windows, brightness.get(), std::nullopt, std::nullopt), "There are no windows open to remember.");
}

TEST_F(SceneRestoreTest, CaptureRecordsWindowsSoundAndLevels) {
  build();
  moveInModel(1, -50, 60);  // 5 % past the left edge of the built-in display
  ASSERT_EQ(scenes->capture(*windows, brightness.get(), std::nullopt, std::nullopt), std::nullopt);
  const auto all = scenes->all();
  ASSERT_EQ(all.size(), 1u);
  const Scene& scene = all[0];
  EXPECT_EQ(scene.name, "Safari + Mail");
  ASSERT_EQ(scene.windows.size(), 2u);
  EXPECT_EQ(scene.windows[0], (SceneWindow{"com.apple.Safari", "Safari", 1, true, -0.05, 0.1, 0.3, 200.0 / 600}));
  EXPECT_EQ(scene.windows[1], (SceneWindow{"com.apple.mail", "Mail", 2, false, 0.1, 0.1, 0.4, 0.5}));
  EXPECT_EQ(scene.volume, 30);
  EXPECT_EQ(scene.muted, false);
  // The built-in backlight and the dimming level of the monitor without DDC/CI.
  EXPECT_EQ(scene.levels, (std::vector<SceneLevel>{{1, true, 50}, {2, false, 100}}));
}

TEST_F(SceneRestoreTest, CaptureWithoutAVolumeOrABacklight) {
  build(JSON::parse(R"({"audio": {"devices": [{"id": 40, "uid": "u", "name": "HDMI", "outputs": 2, "muted": true}]},
                        "displays": {"list": [{"id": 1, "builtin": true, "frame": {"x": 0, "y": 0, "width": 1000, "height": 600}},
                                              {"id": 2, "frame": {"x": 1000, "y": 0, "width": 2000, "height": 1000}}]}})"));
  mac->mac.change([](JSON& model) { model["audio"]["devices"][0].erase("volume"); });
  ASSERT_EQ(scenes->capture(*windows, brightness.get(), "Desk", std::nullopt), std::nullopt);
  const Scene scene = scenes->all()[0];
  EXPECT_EQ(scene.name, "Desk");
  EXPECT_EQ(scene.volume, std::nullopt);
  EXPECT_EQ(scene.muted, true);
  EXPECT_EQ(scene.levels, (std::vector<SceneLevel>{{2, false, 100}})) << "a built-in display without a reading has none";
  const JSON file = *parseJSON(*readFile(Scenes::fileURL(mac->platform.supportFolder())));
  EXPECT_FALSE(file[0].contains("volume"));
  EXPECT_EQ(file[0]["muted"], true);
}

TEST_F(SceneRestoreTest, CaptureUpdatesByIDAndKeepsTheName) {
  build();
  ASSERT_EQ(scenes->create("Kept", {{{"bundle", "x.y"}, {"display", 1}}}, std::nullopt), std::nullopt);
  const std::string id = scenes->all()[0].id;
  ASSERT_EQ(scenes->capture(*windows, brightness.get(), "Not used", id), std::nullopt);
  auto all = scenes->all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "Kept");
  EXPECT_EQ(all[0].windows.size(), 2u);
  EXPECT_EQ(all[0].volume, 30);
  // An id no layout has makes a new one; twelve layouts refuse a new one in the setup words.
  ASSERT_EQ(scenes->capture(*windows, brightness.get(), std::nullopt, "no such id"), std::nullopt);
  EXPECT_EQ(scenes->all().size(), 2u);
  for (int n = 0; n < 10; ++n) ASSERT_EQ(scenes->capture(*windows, brightness.get(), std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(scenes->all().back().name, "Safari + Mail 11");
  EXPECT_EQ(scenes->capture(*windows, brightness.get(), std::nullopt, std::nullopt),
            "That is as many setups as fit. Delete one first.");
  EXPECT_EQ(scenes->capture(*windows, brightness.get(), std::nullopt, id), std::nullopt);
}

TEST_F(SceneRestoreTest, ApplyRefusals) {
  build({{"accessibility", {{"trusted", false}}}});
  EXPECT_EQ(apply("A"), kMoveNeedsTrustText);
  build({{"windowServer", {{"session", {{"CGSSessionScreenIsLocked", 1}}}}}});
  EXPECT_EQ(apply("A"), "The Mac is locked. Unlock it to bring a setup back.");
  build();
  EXPECT_EQ(apply("A"), "That setup has been deleted.");
  EXPECT_TRUE(mac->journal.entries("accessibility").empty());
}

TEST_F(SceneRestoreTest, CaptureThenApplyPutsEveryWindowBack) {
  build();
  moveInModel(1, -50, 60);
  ASSERT_EQ(scenes->capture(*windows, brightness.get(), std::nullopt, std::nullopt), std::nullopt);
  const JSON safari = frameOf(1), mail = frameOf(2);
  moveInModel(1, 400, 300);
  moveInModel(2, 10, 10);
  mac->journal.clear();
  std::optional<std::string> result;
  const double took = timed([&] { result = apply(scenes->all()[0].id); });
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(frameOf(1), safari);
  EXPECT_EQ(frameOf(2), mail);
  // Raised last saved first, each followed by its app; the first saved window's app ends active.
  EXPECT_EQ(steps("AXRaise"), (std::vector<std::string>{"action AXRaise 2", "action AXRaise 1"}));
  auto activations = mac->journal.entries("workspace");
  ASSERT_EQ(activations.size(), 2u);
  EXPECT_EQ(activations[1].details["pid"], 10);
  EXPECT_EQ(activations[1].details["allWindows"], false);
  // Two raises and one settling pass that found nothing off.
  EXPECT_NEAR(took, 2 * 0.06 + 0.7, 1e-5);
  // Sound and brightness came back through the stand-ins.
  std::vector<std::string> scripts;
  for (const auto& entry : mac->journal.entries("appleEvents")) scripts.push_back(entry.details.value("source", ""));
  EXPECT_EQ(scripts, (std::vector<std::string>{"set volume output volume 30", "set volume output muted false"}));
}

TEST_F(SceneRestoreTest, AMissingAppIsNamedAndNotWaitedFor) {
  build();
  store({{"A", "Two", {saved("com.example.Gone", "Gone", 1, 0, 0), saved("com.apple.Safari", "Safari", 1, 0.5, 0.5)}, {}, {}, {}}});
  std::optional<std::string> result;
  const double took = timed([&] { result = apply("A"); });
  EXPECT_EQ(result, "Brought back, except Gone, which is no longer on this Mac.");
  // Tries 0 and 1 wait 0.3 s each, try 2 gives up; then one raise and one settling pass.
  EXPECT_NEAR(took, 0.6 + 0.06 + 0.7, 1e-5);
  for (const auto& entry : mac->journal.entries("workspace")) EXPECT_NE(entry.effect, "openApplication");
  EXPECT_EQ(frameOf(1), rect(500, 300, 250, 150));
}

TEST_F(SceneRestoreTest, AllMissingStillRestoresTheLevels) {
  build();
  Scene scene{"A", "Gone", {saved("com.example.One", "One", 1, 0, 0), saved("com.example.Two", "Two", 2, 0, 0)}, 70, true,
              {{1, true, 20}, {2, false, 40}, {9, true, 80}}};
  store({scene});
  EXPECT_EQ(apply("A"), "None of that setup's windows could be put back.");
  std::vector<std::string> scripts;
  for (const auto& entry : mac->journal.entries("appleEvents")) scripts.push_back(entry.details.value("source", ""));
  EXPECT_EQ(scripts, (std::vector<std::string>{"set volume output volume 70", "set volume output muted true"}));
  const JSON section = mac->mac.section("displays");
  const JSON displays = section["list"];
  // Display 9 is gone and the built-in display takes its level, after its own: the last one wins.
  EXPECT_NEAR(displays[0]["backlight"].get<double>(), 0.8, 1e-6);
  // The monitor without DDC/CI is dimmed to 40 %.
  EXPECT_NEAR(displays[1]["transfer"]["max"].get<double>(), DisplayBrightness::kDimmestOutput + (1 - DisplayBrightness::kDimmestOutput) * 0.4, 1e-6);
}

TEST_F(SceneRestoreTest, ExtraSavedWindowsAreDropped) {
  build(JSON::parse(R"({"windowServer": {"windows": [
      {"number": 1, "pid": 10, "frame": {"x": 0, "y": 0, "width": 300, "height": 200}},
      {"number": 3, "pid": 10, "frame": {"x": 0, "y": 0, "width": 300, "height": 200}}]}})"));
  store({{"A", "Three", {saved("com.apple.Safari", "Safari", 1, 0, 0), saved("com.apple.Safari", "Safari", 1, 0.5, 0),
                         saved("com.apple.Safari", "Safari", 1, 0, 0.5)}, {}, {}, {}}});
  EXPECT_EQ(apply("A"), std::nullopt);
  EXPECT_EQ(frameOf(1), rect(0, 0, 250, 150));
  EXPECT_EQ(frameOf(3), rect(500, 0, 250, 150));
  EXPECT_EQ(steps("AXRaise"), (std::vector<std::string>{"action AXRaise 3", "action AXRaise 1"}));
}

TEST_F(SceneRestoreTest, AnAppWithoutWindowsIsReopenedOnTryFourAndWaitedForToTheEnd) {
  build({{"windowServer", {{"windows", JSON::array()}}}});
  store({{"A", "Empty", {saved("com.apple.Safari", "Safari", 1, 0, 0)}, {}, {}, {}}});
  const double began = dispatcher.clock().now();
  std::optional<std::string> result;
  const double took = timed([&] { result = apply("A"); });
  EXPECT_EQ(result, "None of that setup's windows could be put back.");
  EXPECT_NEAR(took, 24 * 0.3 + 0.7, 1e-5);
  const auto opened = mac->journal.entries("workspace");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].effect, "openApplication");
  EXPECT_EQ(opened[0].details["url"], "file:///Applications/Safari.app/");
  EXPECT_NEAR(opened[0].time - began, 4 * 0.3, 1e-5) << "after the pauses of tries 0 to 3";
}

TEST_F(SceneRestoreTest, FullScreenIsLeftFirst) {
  build(JSON::parse(R"({"windowServer": {"windows": [
      {"number": 1, "pid": 10, "fullScreen": true, "frame": {"x": 0, "y": 0, "width": 1000, "height": 600}}]}})"));
  store({{"A", "One", {saved("com.apple.Safari", "Safari", 1, 0.5, 0)}, {}, {}, {}}});
  std::optional<std::string> result;
  const double took = timed([&] { result = apply("A"); });
  EXPECT_EQ(result, std::nullopt);
  EXPECT_NEAR(took, 1.4 + 0.06 + 0.7, 1e-5);
  EXPECT_EQ(frameOf(1), rect(500, 0, 250, 150));
  EXPECT_EQ(steps().front(), "set AXFullScreen 1");
}

TEST_F(SceneRestoreTest, AnAppThatQuitIsOpenedWithoutComingForward) {
  build(JSON::parse(R"({"workspace": {"running": [
      {"pid": 10, "name": "Safari", "bundle": "com.apple.Safari", "bundleURL": "file:///Applications/Safari.app/",
       "terminated": true}]}})"));
  store({{"A", "One", {saved("com.apple.Safari", "Safari", 1, 0.5, 0)}, {}, {}, {}}});
  EXPECT_EQ(apply("A"), std::nullopt);
  const auto effects = mac->journal.entries("workspace");
  ASSERT_FALSE(effects.empty());
  EXPECT_EQ(effects[0].effect, "openApplication");
  EXPECT_EQ(effects[0].details["url"], "file:///Applications/Safari.app/");
  EXPECT_EQ(effects[0].details["activates"], false);
  EXPECT_EQ(frameOf(1), rect(500, 0, 250, 150));
}

TEST_F(SceneRestoreTest, ALateAppIsOpenedWithoutComingForwardAndWaitedFor) {
  TemporaryFolder root;
  const auto pages = root.path() / "Applications/Pages.app/Contents";
  std::filesystem::create_directories(pages);
  ASSERT_TRUE(writeFileAtomically(pages / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.apple.iWork.Pages</string>
<key>CFBundleName</key><string>Pages</string></dict></plist>)"));
  JSON changes = {{"paths", {{"root", root.path().string()}}}};
  changes["workspace"] = JSON::parse(R"({"launches": {"com.apple.iWork.Pages": {"pid": 20, "after": 2,
      "windows": [{"number": 5, "frame": {"x": 0, "y": 0, "width": 300, "height": 200}}]}}})");
  build(changes);
  store({{"A", "Pages", {saved("com.apple.iWork.Pages", "Pages", 1, 0.5, 0)}, {}, {}, {}}});
  std::optional<std::string> result;
  const double took = timed([&] { result = apply("A"); });
  EXPECT_EQ(result, std::nullopt);
  const auto effects = mac->journal.entries("workspace");
  ASSERT_FALSE(effects.empty());
  EXPECT_EQ(effects[0].effect, "openApplication");
  EXPECT_EQ(effects[0].details["url"], "file:///Applications/Pages.app/");
  EXPECT_EQ(effects[0].details["activates"], false);
  // Its window shows 2 s after the launch: found on try 7, then one raise and one settling pass.
  EXPECT_NEAR(took, 7 * 0.3 + 0.06 + 0.7, 1e-5);
  EXPECT_EQ(frameOf(5), rect(500, 0, 250, 150));
}

TEST_F(SceneRestoreTest, AReopenedAppShowsItsWindowLater) {
  JSON changes = {{"windowServer", {{"windows", JSON::array()}}}};
  changes["workspace"] = JSON::parse(R"({"launches": {"com.apple.Safari": {"pid": 99, "after": 1,
      "windows": [{"number": 6, "frame": {"x": 0, "y": 0, "width": 300, "height": 200}}]}}})");
  build(changes);
  store({{"A", "Safari", {saved("com.apple.Safari", "Safari", 1, 0, 0.5)}, {}, {}, {}}});
  std::optional<std::string> result;
  const double took = timed([&] { result = apply("A"); });
  EXPECT_EQ(result, std::nullopt);
  // Reopened on try 4 (1.2 s), its window comes 1 s later and is found on try 8.
  EXPECT_NEAR(took, 8 * 0.3 + 0.06 + 0.7, 1e-5);
  EXPECT_EQ(frameOf(6), rect(0, 300, 250, 150));
  const JSON section = mac->mac.section("windowServer");
  EXPECT_EQ(section["windows"][0]["pid"], 10) << "the running app's own pid";
}

TEST_F(SceneRestoreTest, AWindowThatLandsOffIsSetAgainAndSettled) {
  build(JSON::parse(R"({"windowServer": {"windows": [
      {"number": 1, "pid": 10, "moves": {"offset": 50}, "frame": {"x": 0, "y": 0, "width": 300, "height": 200}}]}})"));
  store({{"A", "One", {saved("com.apple.Safari", "Safari", 1, 0.5, 0)}, {}, {}, {}}});
  std::optional<std::string> result;
  const double took = timed([&] { result = apply("A"); });
  EXPECT_EQ(result, std::nullopt);
  // The second set after 0.08 s, one raise, two settling passes that each set it again.
  EXPECT_NEAR(took, 0.08 + 0.06 + 2 * 0.7, 1e-5);
  EXPECT_EQ(steps("AXPosition").size(), 8u);
  EXPECT_EQ(steps("AXSize").size(), 4u);
}

TEST(SceneBuiltInMac, CaptureAndApplyWorkOutOfTheBox) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, StandInMac::defaultDescription());
  Windows windows(mac.platform, dispatcher);
  DisplayBrightness brightness(mac.platform, dispatcher);
  Scenes scenes(mac.platform.displays, mac.platform.supportFolder());
  ASSERT_EQ(scenes.capture(windows, &brightness, std::nullopt, std::nullopt), std::nullopt);
  const Scene scene = scenes.all()[0];
  EXPECT_FALSE(scene.windows.empty());
  EXPECT_EQ(scene.levels.size(), 2u) << "the backlight and the monitor's DDC/CI brightness";
  EXPECT_EQ(scenes.apply(windows, &brightness, scene.id), std::nullopt);
}

// Bringing a layout back on the work queue hops to main while main keeps creating, listing and
// renaming layouts: the ThreadSanitizer run watches the store's lock between the two.
TEST(SceneThreads, AnApplyRacesACreate) {
  AsioDispatcher dispatcher(2);
  testing::TestMac mac(dispatcher, JSON::parse(R"({
    "accessibility": {"trusted": true},
    "displays": {"list": [{"id": 1, "builtin": true, "frame": {"x": 0, "y": 0, "width": 1000, "height": 600}}]},
    "workspace": {"running": [{"pid": 10, "name": "Pages", "bundle": "com.apple.Pages"}]},
    "windowServer": {"windows": [{"number": 7, "pid": 10, "frame": {"x": 10, "y": 10, "width": 400, "height": 300}}]}
  })"));
  Windows windows(mac.platform, dispatcher);
  Scenes scenes(mac.platform.displays, mac.platform.supportFolder());
  ASSERT_EQ(scenes.create("First", {{{"bundle", "com.apple.Pages"}, {"display", 1}, {"x", 0.5}, {"width", 0.5}}},
                          std::nullopt),
            std::nullopt);
  const std::string id = scenes.all()[0].id;
  std::thread loop([&] { dispatcher.run(); });
  std::unique_ptr<Queue> work = dispatcher.makeConcurrentQueue("work");
  std::atomic<bool> applied = false;
  std::atomic<int> creates = 0;
  std::function<void()> change = [&] {
    if (creates < 11) {
      scenes.create(std::nullopt, {{{"bundle", "com.apple.Pages"}, {"display", 1}}}, std::nullopt);
      ++creates;
    }
    scenes.rename(id, "First " + std::to_string(creates.load()));
    (void)scenes.list();
    if (!applied) dispatcher.main().async(change);
  };
  dispatcher.main().async(change);
  std::promise<std::optional<std::string>> outcome;
  work->async([&] {
    outcome.set_value(scenes.apply(windows, nullptr, id));
    applied = true;
  });
  EXPECT_EQ(outcome.get_future().get(), std::nullopt);
  dispatcher.stop();
  loop.join();
  EXPECT_GT(creates.load(), 0);
  EXPECT_EQ(mac.mac.section("windowServer")["windows"][0]["frame"]["x"], 500.0);
  const Scenes reread(mac.platform.displays, mac.platform.supportFolder());
  EXPECT_EQ(reread.all(), scenes.all());
}

}  // namespace
}  // namespace zidaz
