// Tidying windows into a grid and putting them back, on stand-in Macs with the manual clock.

#include "controls/window_tidy.h"

#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

#include <memory>

namespace zidaz {
namespace {

using Slot = std::array<double, 4>;

std::vector<Slot> slotsOf(int n, const DisplayRect& area) {
  std::vector<Slot> out;
  for (const DisplayRect& slot : WindowTidy::tidySlots(n, area)) out.push_back({slot.x, slot.y, slot.width, slot.height});
  return out;
}

TEST(TidySlots, GridsForEachCount) {
  const DisplayRect wide{0, 25, 1920, 1055};
  EXPECT_EQ(slotsOf(0, wide), std::vector<Slot>{});
  EXPECT_EQ(slotsOf(1, wide), (std::vector<Slot>{{8, 33, 1904, 1039}}));
  EXPECT_EQ(slotsOf(2, wide), (std::vector<Slot>{{8, 33, 948, 1039}, {964, 33, 948, 1039}}));
  EXPECT_EQ(slotsOf(3, wide), (std::vector<Slot>{{8, 33, 948, 1039}, {964, 33, 948, 515.5}, {964, 556.5, 948, 515.5}}));
  const DisplayRect portrait{0, 0, 1016, 1916};
  EXPECT_EQ(slotsOf(2, portrait), (std::vector<Slot>{{8, 8, 1000, 946}, {8, 962, 1000, 946}}));
  EXPECT_EQ(slotsOf(3, portrait), (std::vector<Slot>{{8, 8, 1000, 946}, {8, 962, 496, 946}, {512, 962, 496, 946}}));
  // Five: three on top, two wider ones below.
  const DisplayRect area{0, 0, 1016, 616};
  EXPECT_EQ(slotsOf(5, area), (std::vector<Slot>{{8, 8, 328, 296},
                                                 {344, 8, 328, 296},
                                                 {680, 8, 328, 296},
                                                 {8, 312, 496, 296},
                                                 {512, 312, 496, 296}}));
  EXPECT_EQ(slotsOf(4, area).size(), 4u);
  EXPECT_EQ(slotsOf(6, area)[3], (Slot{8, 312, 328, 296}));
}

class WindowTidyTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::unique_ptr<Windows> windows;
  WindowTidy tidy{dispatcher.clock()};

  // One 1,040 x 640 display (usable from y 20) and one app with the windows given.
  void build(JSON windowList, JSON changes = JSON::object()) {
    JSON description = JSON::parse(R"({
      "accessibility": {"trusted": true},
      "displays": {"list": [{"id": 1, "name": "Built-in", "frame": {"x": 0, "y": 0, "width": 1040, "height": 640},
                             "visible": {"x": 0, "y": 20, "width": 1040, "height": 620}}]},
      "workspace": {"running": [{"pid": 10, "name": "Pages"}]}
    })");
    description["windowServer"] = {{"windows", windowList}};
    description.merge_patch(changes);
    windows.reset();
    mac = std::make_unique<testing::TestMac>(dispatcher, std::move(description));
    windows = std::make_unique<Windows>(mac->platform, dispatcher);
  }

  static JSON window(int number, double x, double y) {
    return {{"number", number}, {"pid", 10}, {"frame", {{"x", x}, {"y", y}, {"width", 300}, {"height", 200}}}};
  }

  static JSON windows8() {
    JSON list = JSON::array();
    for (int number = 1; number <= 8; ++number) list.push_back(window(number, 10 * number, 30 + 10 * number));
    return list;
  }

  std::vector<JSON> frames() {
    std::vector<JSON> out;
    const JSON section = mac->mac.section("windowServer");
    for (const JSON& window : section["windows"]) out.push_back(window["frame"]);
    return out;
  }

  void setTrusted(bool trusted) {
    mac->mac.change([&](JSON& model) { model["accessibility"]["trusted"] = trusted; });
  }
  void setLocked(bool locked) {
    mac->mac.change([&](JSON& model) { model["windowServer"]["session"]["CGSSessionScreenIsLocked"] = locked ? 1 : 0; });
  }
};

TEST_F(WindowTidyTest, EightWindowsTidySixAndPutThoseBack) {
  build(windows8());
  const std::vector<JSON> before = frames();
  EXPECT_EQ(tidy.tidyWindows(*windows, std::nullopt), std::nullopt);
  EXPECT_TRUE(tidy.canPutWindowsBack());
  const std::vector<JSON> tidied = frames();
  for (size_t index = 0; index < 6; ++index) EXPECT_NE(tidied[index], before[index]) << index;
  EXPECT_EQ(tidied[6], before[6]);
  EXPECT_EQ(tidied[7], before[7]);
  std::set<JSON> slots(tidied.begin(), tidied.begin() + 6);
  EXPECT_EQ(slots.size(), 6u) << "each window has a slot of its own";
  EXPECT_TRUE(slots.contains(JSON::parse(R"({"x": 8.0, "y": 28.0, "width": 336.0, "height": 298.0})")));

  EXPECT_EQ(tidy.putWindowsBack(*windows), std::nullopt);
  EXPECT_EQ(frames(), before);
  EXPECT_FALSE(tidy.canPutWindowsBack());
  EXPECT_EQ(tidy.putWindowsBack(*windows), "There is nothing to put back.");
}

TEST_F(WindowTidyTest, EachSlotTakesItsNearestWindowAndTiesGoToTheFrontOne) {
  // Slots of two windows: (8, 28, 508, 604) and (524, 28, 508, 604). The left slot, filled
  // first, takes the back window, which lies nearer to it; the front one gets the right slot.
  build(JSON::array({window(1, 400, 230), window(2, 0, 230)}));
  ASSERT_EQ(tidy.tidyWindows(*windows, 1), std::nullopt);
  const std::vector<JSON> tidied = frames();
  EXPECT_EQ(tidied[0]["x"], 524.0) << "the front window is nearer the right slot";
  EXPECT_EQ(tidied[1]["x"], 8.0);

  build(JSON::array({window(1, 116, 230), window(2, 116, 230)}));
  ASSERT_EQ(tidy.tidyWindows(*windows, 1), std::nullopt);
  EXPECT_EQ(frames()[0]["x"], 8.0) << "on a tie the front window takes the slot";
  EXPECT_EQ(frames()[1]["x"], 524.0);
}

TEST_F(WindowTidyTest, ASecondTidyRemembersOnlyItsOwnFrames) {
  build(windows8());
  const std::vector<JSON> before = frames();
  ASSERT_EQ(tidy.tidyWindows(*windows, std::nullopt), std::nullopt);
  const std::vector<JSON> first = frames();
  // The user moves a window; the next tidy remembers the frames as they are then.
  mac->mac.change([](JSON& model) { model["windowServer"]["windows"][0]["frame"]["x"] = 200; });
  const std::vector<JSON> moved = frames();
  ASSERT_EQ(tidy.tidyWindows(*windows, std::nullopt), std::nullopt);
  ASSERT_EQ(tidy.putWindowsBack(*windows), std::nullopt);
  EXPECT_EQ(frames(), moved);
  EXPECT_NE(frames(), before);
  EXPECT_EQ(frames()[1], first[1]);
}

TEST_F(WindowTidyTest, ThePutBackIsOfferedForHalfAnHourAndWorksLater) {
  build(windows8());
  const std::vector<JSON> before = frames();
  ASSERT_EQ(tidy.tidyWindows(*windows, std::nullopt), std::nullopt);
  dispatcher.advance(1799);
  EXPECT_TRUE(tidy.canPutWindowsBack());
  dispatcher.advance(31 * 60 - 1799);
  EXPECT_FALSE(tidy.canPutWindowsBack());
  EXPECT_EQ(tidy.putWindowsBack(*windows), std::nullopt);
  EXPECT_EQ(frames(), before);
}

TEST_F(WindowTidyTest, LockedOrUntrustedPutBacksKeepTheFrames) {
  build(windows8());
  const std::vector<JSON> before = frames();
  ASSERT_EQ(tidy.tidyWindows(*windows, std::nullopt), std::nullopt);

  setLocked(true);
  EXPECT_EQ(tidy.putWindowsBack(*windows), kLockedForMoving);
  EXPECT_TRUE(tidy.canPutWindowsBack());
  setLocked(false);

  // Without trust nothing moves, yet the put-back answers success: the frames stay for later.
  setTrusted(false);
  EXPECT_EQ(tidy.putWindowsBack(*windows), std::nullopt);
  EXPECT_TRUE(tidy.canPutWindowsBack());
  EXPECT_NE(frames(), before);

  // A window closed meanwhile is left out; the others go back.
  setTrusted(true);
  mac->mac.change([](JSON& model) {
    for (JSON& window : model["windowServer"]["windows"]) window["moves"] = "refuses";
    model["windowServer"]["windows"][0]["closed"] = true;
  });
  EXPECT_EQ(tidy.putWindowsBack(*windows), std::nullopt);
  EXPECT_TRUE(tidy.canPutWindowsBack()) << "every app refused, so the tidy is kept";
  mac->mac.change([](JSON& model) {
    for (JSON& window : model["windowServer"]["windows"]) window.erase("moves");
  });
  const size_t setsBefore = mac->journal.entries("accessibility").size();
  EXPECT_EQ(tidy.putWindowsBack(*windows), std::nullopt);
  EXPECT_EQ(mac->journal.entries("accessibility").size() - setsBefore, 5u * 3) << "the closed window is not tried";
  const std::vector<JSON> after = frames();
  for (size_t index = 1; index < 8; ++index) EXPECT_EQ(after[index], before[index]) << index;
  EXPECT_FALSE(tidy.canPutWindowsBack());
}

TEST_F(WindowTidyTest, Refusals) {
  build(windows8());
  EXPECT_EQ(tidy.tidyWindows(*windows, 7), "There are no windows to tidy on that screen.");
  EXPECT_EQ(tidy.putWindowsBack(*windows), "There is nothing to put back.");
  setLocked(true);
  EXPECT_EQ(tidy.tidyWindows(*windows, std::nullopt), kLockedForMoving);
  setTrusted(false);
  EXPECT_EQ(tidy.tidyWindows(*windows, std::nullopt), kMoveNeedsTrust);
  build(JSON::array());
  EXPECT_EQ(tidy.tidyWindows(*windows, std::nullopt), "There are no windows to tidy on that screen.");
}

}  // namespace
}  // namespace zidaz
