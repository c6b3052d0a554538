// The window toolbox on stand-in Macs: the on-screen list, zones, moving, closing, the dialog
// rule, the search of other Spaces and the frames the tidy and layout code get.

#include "controls/windows.h"

#include "platform/standin/standin_mac.h"
#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace zidaz {
namespace {

class WindowsTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::unique_ptr<Windows> windows;

  // Pages (10, with a bundle), Notes (11), an accessory helper (12); a 1,440 x 900 built-in
  // display with its menu bar and a 1,920 x 1,080 display on its right.
  void build(JSON windowList, JSON changes = JSON::object()) {
    JSON description = JSON::parse(R"({
      "accessibility": {"trusted": true},
      "displays": {"list": [
        {"id": 1, "name": "Built-in", "frame": {"x": 0, "y": 0, "width": 1440, "height": 900},
         "visible": {"x": 0, "y": 25, "width": 1440, "height": 875}},
        {"id": 2, "name": "External", "frame": {"x": 1440, "y": 0, "width": 1920, "height": 1080}}]},
      "workspace": {"running": [
        {"pid": 10, "name": "Pages", "bundle": "com.example.pages", "bundleURL": "file:///Applications/Pages.app/"},
        {"pid": 11, "name": "Notes"},
        {"pid": 12, "name": "Helper", "policy": "accessory"}]}
    })");
    description["windowServer"] = {{"windows", windowList}};
    description.merge_patch(changes);
    windows.reset();
    mac = std::make_unique<testing::TestMac>(dispatcher, std::move(description));
    windows = std::make_unique<Windows>(mac->platform, dispatcher);
  }

  static JSON with(JSON base, const JSON& changes) {
    base.update(changes);
    return base;
  }

  static JSON window(int number, int pid, double x, double y, double width = 400, double height = 300) {
    return {{"number", number}, {"pid", pid}, {"frame", {{"x", x}, {"y", y}, {"width", width}, {"height", height}}}};
  }

  std::vector<int> listedIDs() {
    std::vector<int> ids;
    for (const JSON& entry : windows->onScreenWindows()) ids.push_back(entry["id"].get<int>());
    return ids;
  }

  AXElement windowElement(int pid, size_t index = 0) {
    auto list = mac->accessibility.attribute(mac->accessibility.applicationElement(pid), "AXWindows");
    return std::get<std::vector<AXElement>>(*list).at(index);
  }

  JSON frameInModel(size_t index) { return mac->mac.section("windowServer")["windows"][index]["frame"]; }
};

TEST_F(WindowsTest, TheOnScreenListKeepsOnlyWindowsTheUserSees) {
  JSON list = JSON::array({
      window(1, 10, 10, 10, 79, 200),                                          // too narrow
      with(window(2, 10, 10, 10), {{"layer", 25}}),                     // a floating panel
      with(window(3, 10, 10, 10), {{"alpha", 0.05}}),                   // nearly clear
      window(4, 12, 10, 10),                                                   // an accessory app
      with(window(5, 11, 10, 10), {{"alpha", 0.5}}),                    // seen
      window(6, 11, 5000, 5000),                                               // on no display
      with(window(7, 11, 10, 10), {{"frame", JSON::array({1, 2, 3, 4})}}),  // malformed bounds
      window(8, 11, 1e300, 10),                                                // too large to truncate
      with(window(9, 11, 10, 10), {{"minimized", true}}),               // in the Dock
      with(window(0, 11, 1500.7, 20.2), {{"number", nullptr}}),         // listed without a number
      with(window(10, 11, 10, 10), {{"pid", 99}}),                      // its app does not run
  });
  build(list);
  const JSON listed = windows->onScreenWindows();
  ASSERT_EQ(listed.size(), 3u) << listed.dump();
  EXPECT_EQ(listed[0], JSON::parse(R"({"pid": 11, "display": 1, "id": 5, "x": 10, "y": 10, "width": 400, "height": 300})"));
  EXPECT_EQ(listed[1]["id"], 6);
  EXPECT_EQ(listed[1]["display"], 1) << "a centre on no display goes to the main display";
  EXPECT_EQ(listed[2], JSON::parse(R"({"pid": 11, "display": 2, "id": 0, "x": 1500, "y": 20, "width": 400, "height": 300})"));
}

TEST(BuiltInMacWindows, FourAppsWithFourWindowsOnTwoDisplaysAndOneInTheDock) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, StandInMac::defaultDescription());
  Windows windows(mac.platform, dispatcher);
  std::vector<std::pair<int64_t, int64_t>> listed;  // window number, display
  for (const JSON& entry : windows.onScreenWindows())
    listed.emplace_back(entry["id"].get<int64_t>(), entry["display"].get<int64_t>());
  EXPECT_EQ(listed, (std::vector<std::pair<int64_t, int64_t>>{{201, 1}, {401, 2}, {101, 1}, {301, 2}}));
  EXPECT_EQ(windows.appWindows(4194401).size(), 2u) << "the minimised one too";
  for (const RunningApplication& app : mac.workspace.runningApplications()) EXPECT_GT(app.pid, 4194304);
}

TEST_F(WindowsTest, FiftyWindowsGiveTheFortyFrontmost) {
  JSON list = JSON::array();
  for (int number = 1; number <= 50; ++number) list.push_back(window(number, 10, number, number));
  build(list);
  std::vector<int> expected;
  for (int number = 1; number <= 40; ++number) expected.push_back(number);
  EXPECT_EQ(listedIDs(), expected);
}

TEST_F(WindowsTest, TerminatedAppsHaveNoWindows) {
  build(JSON::array({window(1, 10, 10, 10), window(2, 11, 10, 10)}),
        JSON::parse(R"({"workspace": {"running": [
          {"pid": 10, "name": "Pages", "terminated": true}, {"pid": 11, "name": "Notes"}]}})"));
  EXPECT_EQ(listedIDs(), (std::vector<int>{2}));
  EXPECT_EQ(windows->appWindows(10), JSON::array());
  EXPECT_EQ(windows->appWindows(11).size(), 1u);
}

TEST_F(WindowsTest, TheOnScreenListFollowsEachChangeBetweenReads) {
  build(JSON::array({window(1, 10, 10, 10), window(2, 11, 10, 10),
                     with(window(3, 11, 10, 10), {{"appearsAt", dispatcher.clock().monotonic() + 2}})}));
  auto notesWindows = [&] {
    auto listed = mac->accessibility.attribute(mac->accessibility.applicationElement(11), "AXWindows");
    return std::get<std::vector<AXElement>>(*listed).size();
  };
  EXPECT_EQ(listedIDs(), (std::vector<int>{1, 2})) << "a window still to come is not listed";
  EXPECT_EQ(notesWindows(), 1u);
  dispatcher.advance(2);
  EXPECT_EQ(listedIDs(), (std::vector<int>{1, 2, 3})) << "nor kept out once it is there";
  EXPECT_EQ(notesWindows(), 2u);
  ASSERT_EQ(mac->accessibility.performAction(windowElement(11), "AXRaise"), Accessibility::kSuccess);
  EXPECT_EQ(listedIDs(), (std::vector<int>{2, 1, 3}));
  ASSERT_EQ(mac->accessibility.setAttribute(windowElement(10), "AXMinimized", true), Accessibility::kSuccess);
  EXPECT_EQ(listedIDs(), (std::vector<int>{2, 3}));
  mac->mac.change([](JSON& model) { model["workspace"]["running"][1]["hidden"] = true; });
  EXPECT_EQ(listedIDs(), std::vector<int>{});
}

TEST_F(WindowsTest, ZoneFrames) {
  JSON displays = JSON::parse(R"({"displays": {"list": [
      {"id": 1, "name": "Built-in", "frame": {"x": 0, "y": 0, "width": 1439, "height": 900},
       "visible": {"x": 0, "y": 25, "width": 1439, "height": 875}},
      {"id": 2, "name": "Above", "frame": {"x": 0, "y": -1080, "width": 1920, "height": 1080}},
      {"id": 3, "frame": {"x": 1439, "y": 0, "width": 800, "height": 600}}]}})");
  build(JSON::array(), displays);
  struct Case {
    DisplayID display;
    const char* zone;
    std::optional<std::array<double, 4>> frame;
  };
  const Case cases[] = {
      {1, "fill", {{0, 25, 1439, 875}}},
      {1, "left", {{0, 25, 719, 875}}},
      {1, "right", {{719, 25, 720, 875}}},
      {1, "top", {{0, 25, 1439, 437}}},
      {1, "bottom", {{0, 462, 1439, 438}}},
      {1, "middle", std::nullopt},
      {2, "fill", {{0, -1080, 1920, 1080}}},  // a screen above the first one
      {3, "fill", std::nullopt},              // a display without a screen
      {9, "fill", std::nullopt},
  };
  for (const Case& c : cases) {
    auto frame = windows->zoneFrame(c.display, c.zone);
    ASSERT_EQ(frame.has_value(), c.frame.has_value()) << c.display << " " << c.zone;
    if (!frame) continue;
    EXPECT_EQ((std::array<double, 4>{frame->x, frame->y, frame->width, frame->height}), *c.frame)
        << c.display << " " << c.zone;
  }
}

TEST_F(WindowsTest, EachWayOfMovingAgainstTheEightyPointCheck) {
  struct Case {
    JSON moves;
    std::optional<std::string> text;
    std::array<double, 2> landed;
  };
  const Case cases[] = {
      {"obeys", std::nullopt, {500, 300}},
      {"refuses", "That app's window would not move.", {10, 10}},
      {"ignores", "That app's window would not move there.", {10, 10}},
      {{{"offset", 60}}, std::nullopt, {560, 360}},
      {{{"offset", 100}}, "That app's window would not move there.", {600, 400}},
      {{{"clamp", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}}}, "That app's window would not move there.",
       {400, 300}},
      {{{"clamp", {{"x", 0}, {"y", 0}, {"width", 850}, {"height", 600}}}}, std::nullopt, {450, 300}},
  };
  for (const Case& c : cases) {
    build(JSON::array({with(window(7, 10, 10, 10), {{"moves", c.moves}})}));
    EXPECT_EQ(windows->moveWindow(10, 7, {500, 300, 400, 300}), c.text) << c.moves.dump();
    EXPECT_EQ((std::array<double, 2>{frameInModel(0)["x"].get<double>(), frameInModel(0)["y"].get<double>()}), c.landed)
        << c.moves.dump();
  }
}

TEST_F(WindowsTest, AMoveRestoresTheWindowFirstAndBringsTheAppForward) {
  build(JSON::array({with(window(7, 10, 10, 10), {{"minimized", true}, {"fullScreen", true}})}));
  const double before = dispatcher.clock().monotonic();
  EXPECT_EQ(windows->moveWindow(10, std::nullopt, {100, 100, 500, 400}), std::nullopt);
  // 0.4 s after leaving the Dock, 1.2 s after leaving full screen, twice 60 ms between the sets.
  EXPECT_NEAR(dispatcher.clock().monotonic() - before, 0.4 + 1.2 + 0.12, 1e-6);
  std::vector<std::string> steps;
  for (const auto& entry : mac->journal.entries("accessibility"))
    steps.push_back(entry.effect == "set" ? entry.details["attribute"].get<std::string>()
                                          : entry.details["action"].get<std::string>());
  EXPECT_EQ(steps, (std::vector<std::string>{"AXMinimized", "AXFullScreen", "AXPosition", "AXSize", "AXPosition", "AXSize",
                                             "AXRaise"}));
  EXPECT_EQ(mac->effects("workspace"), (std::vector<std::string>{"activate"}));
  EXPECT_EQ(frameInModel(0), JSON::parse(R"({"x": 100.0, "y": 100.0, "width": 500.0, "height": 400.0})"));
}

TEST_F(WindowsTest, AnAppWithoutAWindowIsReopenedOnceAndLookedAtEightTimes) {
  build(JSON::array());
  const double before = dispatcher.clock().monotonic();
  EXPECT_EQ(windows->moveWindow(10, std::nullopt, {0, 0, 500, 400}), "That app has no window to move.");
  EXPECT_NEAR(dispatcher.clock().monotonic() - before, 8 * 0.25, 1e-6);
  EXPECT_EQ(mac->effects("workspace"), (std::vector<std::string>{"openApplication"}));
  EXPECT_EQ(mac->accessibility.windowListReads(), 9u) << "one look before the reopen, eight after";
}

TEST_F(WindowsTest, MoveRefusals) {
  build(JSON::array({window(7, 10, 10, 10)}));
  EXPECT_EQ(windows->moveWindow(10, 8, {0, 0, 500, 400}), "That window has closed.");
  EXPECT_EQ(windows->moveWindow(10, 7, {0, 0, std::nan(""), 400}), "Could not work out where to put the window.");
  build(JSON::array({window(7, 10, 10, 10)}), {{"windowServer", {{"session", {{"CGSSessionScreenIsLocked", 1}}}}}});
  EXPECT_EQ(windows->moveWindow(10, 7, {0, 0, 500, 400}), kLockedForMoving);
  build(JSON::array({window(7, 10, 10, 10)}), {{"accessibility", {{"trusted", false}}}});
  EXPECT_EQ(windows->moveWindow(10, 7, {0, 0, 500, 400}), kMoveNeedsTrust);
  EXPECT_TRUE(mac->journal.entries("accessibility").empty());
}

TEST_F(WindowsTest, Closing) {
  struct Case {
    JSON close;
    int pid;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"closes", 10, std::nullopt},
      {"asks", 10, "Pages is asking something on the Mac before that window closes. Answer it there."},
      {"refuses", 10, "That window would not close."},
      {"none", 10, "That window would not close."},
  };
  for (const Case& c : cases) {
    build(JSON::array({with(window(7, c.pid, 10, 10), {{"close", c.close}})}));
    EXPECT_EQ(windows->closeWindow(c.pid, 7), c.text) << c.close;
  }
  // An app without a name.
  build(JSON::array({with(window(7, 13, 10, 10), {{"close", "asks"}})}),
        JSON::parse(R"({"workspace": {"running": [{"pid": 13}]}})"));
  EXPECT_EQ(windows->closeWindow(13, 7),
            "That app is asking something on the Mac before that window closes. Answer it there.");
  build(JSON::array({window(7, 10, 10, 10)}));
  EXPECT_EQ(windows->closeWindow(10, 7), std::nullopt);
  EXPECT_EQ(windows->closeWindow(10, 7), "That window has already closed.");
  EXPECT_TRUE(listedIDs().empty());
}

TEST_F(WindowsTest, TheDialogRule) {
  struct Case {
    const char* name;
    JSON changes;
    bool hiddenApp;
    bool counts;
  };
  const Case cases[] = {
      {"a standard window", JSON::object(), false, true},
      {"a minimised standard window", {{"minimized", true}}, false, true},
      {"a visible dialog", {{"subrole", "AXDialog"}}, false, true},
      {"a minimised dialog", {{"subrole", "AXDialog"}, {"minimized", true}}, false, false},
      {"a dialog of a hidden app", {{"subrole", "AXDialog"}}, true, false},
      {"a system dialog", {{"subrole", "AXSystemDialog"}}, false, false},
      {"a floating window", {{"subrole", "AXFloatingWindow"}}, false, false},
      {"not a window", {{"role", "AXSheet"}}, false, false},
  };
  for (const Case& c : cases) {
    JSON changes = JSON::object();
    if (c.hiddenApp) changes = JSON::parse(R"({"workspace": {"running": [{"pid": 10, "hidden": true}]}})");
    build(JSON::array({with(window(7, 10, 10, 10), c.changes)}), changes);
    EXPECT_EQ(windows->isWindowCandidate(windowElement(10)), c.counts) << c.name;
  }
}

TEST_F(WindowsTest, AWindowOnAnotherSpaceIsFoundThroughRemoteTokens) {
  JSON away = with(window(9, 10, 10, 10), {{"otherSpace", true}, {"elementID", 5}});
  build(JSON::array({window(7, 10, 10, 10), away}));
  EXPECT_TRUE(windows->onScreenWindows().size() == 1);
  auto found = windows->axWindow(9, 10);
  ASSERT_TRUE(found);
  EXPECT_EQ(mac->accessibility.windowNumber(*found), 9u);
  EXPECT_EQ(found->timeoutSeconds, 0.2);
  const auto probes = mac->journal.entries("accessibility");
  ASSERT_EQ(probes.size(), 6u) << "the search stops at the match";
  EXPECT_EQ(probes.back().details, JSON::parse(R"({"pid": 10, "elementID": 5, "found": true})"));
  // A window the server lists for the app is looked for only while it is missing, and only the
  // one wanted: the window on screen needs no search.
  EXPECT_TRUE(windows->axWindow(7, 10));
  EXPECT_EQ(mac->journal.entries("accessibility").size(), 6u);
}

TEST_F(WindowsTest, TheSearchOfOtherSpacesStopsAfterSixTenthsOfASecond) {
  JSON away = with(window(9, 10, 10, 10), {{"otherSpace", true}, {"elementID", 500}});
  build(JSON::array({away}), {{"windowServer", {{"probeSeconds", 0.13}}}});
  const double before = dispatcher.clock().monotonic();
  EXPECT_FALSE(windows->axWindow(9, 10));
  // Probes begin at 0, 0.13 ... 0.52 s; at 0.65 s the search has run out of time.
  EXPECT_EQ(mac->journal.entries("accessibility").size(), 5u);
  EXPECT_NEAR(dispatcher.clock().monotonic() - before, 0.65, 1e-6);
  EXPECT_EQ(windows->moveWindow(10, 9, {0, 0, 400, 300}), "That window has closed.");
}

TEST_F(WindowsTest, AppWindowsListTheirFramesAndDisplays) {
  build(JSON::array({with(window(7, 10, 20, 30), {{"title", "Report"}}),
                     with(window(8, 10, 5000, 5000), {{"minimized", true}}),
                     with(window(0, 10, 10, 10), {{"number", nullptr}})}));
  const JSON listed = windows->appWindows(10);
  ASSERT_EQ(listed.size(), 2u) << "a window without a number is left out";
  EXPECT_EQ(listed[0], JSON::parse(R"({"id": 7, "title": "Report", "minimized": false, "fullScreen": false,
                                       "display": 1, "x": 20, "y": 30, "width": 400, "height": 300})"));
  EXPECT_FALSE(listed[1].contains("display")) << "its centre lies on no display";
  EXPECT_EQ(listed[1]["title"], "");
  EXPECT_EQ(listed[1]["minimized"], true);
}

TEST_F(WindowsTest, WindowFramesMatchTheListWithinThreePoints) {
  build(JSON::array({with(window(1, 10, 10, 10), {{"listedOff", {{"x", 2}}}}),
                     with(window(2, 10, 500, 10), {{"listedOff", {{"x", 3}}}}),
                     window(3, 11, 1500, 10), window(4, 10, 10, 400),
                     with(window(5, 11, 1500, 500), {{"listedOff", {{"height", -1.5}}}})}));
  std::vector<std::pair<int32_t, DisplayID>> found;
  std::vector<uint32_t> numbers;
  for (const WindowFrame& frame : windows->windowFrames()) {
    found.emplace_back(frame.pid, frame.display);
    numbers.push_back(*mac->accessibility.windowNumber(frame.window));
  }
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 3, 4, 5})) << "3 points off is left out";
  EXPECT_EQ(found, (std::vector<std::pair<int32_t, DisplayID>>{{10, 1}, {11, 2}, {10, 1}, {11, 2}}));
  EXPECT_EQ(mac->accessibility.windowListReads(), 2u) << "one AXWindows read per app";
}

// A move on the work queue hops to main to bring its app forward while main keeps building the
// report's window list: the ThreadSanitizer run watches the two meet in the stand-in.
TEST(WindowsThreads, AMoveRacesTheReportsWindowList) {
  AsioDispatcher dispatcher(2);
  testing::TestMac mac(dispatcher, JSON::parse(R"({
    "accessibility": {"trusted": true},
    "displays": {"list": [{"id": 1, "name": "Built-in", "frame": {"x": 0, "y": 0, "width": 1440, "height": 900}}]},
    "workspace": {"running": [{"pid": 10, "name": "Pages"}]},
    "windowServer": {"windows": [{"number": 7, "pid": 10, "frame": {"x": 10, "y": 10, "width": 400, "height": 300}}]}
  })"));
  Windows windows(mac.platform, dispatcher);
  std::thread loop([&] { dispatcher.run(); });
  std::unique_ptr<Queue> work = dispatcher.makeConcurrentQueue("work");
  std::atomic<bool> moved = false;
  std::atomic<int> reports = 0, odd = 0;
  std::function<void()> report = [&] {
    // The window moves, but it is on screen in every report.
    if (windows.onScreenWindows().size() != 1 || isScreenLocked(mac.platform.windowServer)) ++odd;
    ++reports;
    if (!moved) dispatcher.main().async(report);
  };
  dispatcher.main().async(report);
  std::promise<std::optional<std::string>> outcome;
  work->async([&] {
    outcome.set_value(windows.moveWindow(10, 7, {100, 200, 500, 400}));
    moved = true;
  });
  EXPECT_EQ(outcome.get_future().get(), std::nullopt);
  dispatcher.stop();
  loop.join();
  EXPECT_GT(reports.load(), 0);
  EXPECT_EQ(odd.load(), 0);
  EXPECT_EQ(mac.mac.section("windowServer")["windows"][0]["frame"]["y"], 200.0);
  EXPECT_EQ(mac.effects("workspace"), (std::vector<std::string>{"activate"}));
}

}  // namespace
}  // namespace zidaz
