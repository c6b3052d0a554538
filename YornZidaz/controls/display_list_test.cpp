#include "controls/display_list.h"

#include "controls/brightness.h"
#include "controls/testing/display_mac.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

JSON display(int id, double x, double y, double width = 1920, double height = 1080, JSON extra = JSON::object()) {
  JSON object = {{"id", id}, {"frame", {{"x", x}, {"y", y}, {"width", width}, {"height", height}}}};
  object.update(extra);
  return object;
}

class DisplayListTest : public testing::DisplayMacTest {
 protected:
  JSON list() {
    JSON out = JSON::array();
    for (const auto& info : displayList(displays(), *brightness)) out.push_back(info.json());
    return out;
  }
  std::vector<std::string> effects() { return mac->effects("displays"); }
};

TEST_F(DisplayListTest, BuiltInFirstWithOptionalKeysAndFallbackNames) {
  describe({display(3, 1512.9, -0.7, 2560.6, 1440.2, {{"name", "Wide"}}),
            display(1, 0, 0, 1512, 982, {{"builtin", true}, {"backlight", 0.555}}),
            display(4, -1920, 0, 1920, 1080, {{"ddc", {{"max", 255}, {"value", 51}}}}),
            display(5, 0, 982, 800, 600, {{"builtin", true}})});
  JSON expected = JSON::array({
      {{"id", 1}, {"name", "Built-in display"}, {"builtin", true}, {"main", true}, {"x", 0}, {"y", 0},
       {"width", 1512}, {"height", 982}, {"brightness", 56}, {"brightnessKind", "backlight"}},
      // A built-in display whose backlight cannot be read has neither brightness nor kind.
      {{"id", 5}, {"name", "Built-in display"}, {"builtin", true}, {"main", false}, {"x", 0}, {"y", 982},
       {"width", 800}, {"height", 600}, {"side", "below"}},
      // Truncated toward zero, -0.7 included.
      {{"id", 3}, {"name", "Wide"}, {"builtin", false}, {"main", false}, {"x", 1512}, {"y", 0}, {"width", 2560},
       {"height", 1440}, {"side", "right"}, {"brightness", 100}, {"brightnessKind", "dimming"}},
      {{"id", 4}, {"name", "External display"}, {"builtin", false}, {"main", false}, {"x", -1920}, {"y", 0},
       {"width", 1920}, {"height", 1080}, {"side", "left"}, {"brightness", 20}, {"brightnessKind", "backlight"}},
  });
  EXPECT_EQ(list(), expected);
}

TEST(SideOfDisplay, EdgesWithTheirToleranceAndOverlaps) {
  const DisplayRect main{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    DisplayRect display;
    const char* side;
  };
  const Case cases[] = {
      {"right, touching", {1920, 0, 1920, 1080}, "right"},
      {"right, one point short", {1919, 0, 1920, 1080}, "right"},
      {"two points short overlaps: centres", {1918, 0, 1920, 1080}, "right"},
      {"left, touching", {-1920, 300, 1920, 1080}, "left"},
      {"left, one point over", {-1919, 0, 1920, 1080}, "left"},
      {"above", {0, -1080, 1920, 1080}, "above"},
      {"above, one point over", {500, -1079, 1920, 1080}, "above"},
      {"below", {0, 1080, 1920, 1080}, "below"},
      {"below, one point short", {0, 1079, 800, 600}, "below"},
      // Overlapping: the larger offset of the centres decides.
      {"overlap to the right", {400, 100, 1920, 1080}, "right"},
      {"overlap to the left", {-400, 100, 1920, 1080}, "left"},
      {"overlap upwards", {100, -400, 1920, 1080}, "above"},
      {"tie below-right", {200, 200, 1920, 1080}, "below"},
      {"tie above-left", {-200, -200, 1920, 1080}, "above"},
      {"same place", {0, 0, 1920, 1080}, "above"},
  };
  for (const auto& c : cases) EXPECT_EQ(sideOfDisplay(c.display, main), c.side) << c.name;
}

TEST_F(DisplayListTest, NoSideForTheMainDisplayNorWhileMirroring) {
  describe({display(1, 0, 0), display(2, 1920, 0)});
  EXPECT_EQ(sideOfDisplay(displays(), 1), std::nullopt);
  EXPECT_EQ(sideOfDisplay(displays(), 2), "right");
  describe({display(1, 0, 0), display(2, 0, 0, 1920, 1080, {{"mirrorOf", 1}}), display(3, 1920, 0)});
  EXPECT_EQ(sideOfDisplay(displays(), 3), std::nullopt);
  EXPECT_TRUE(isMirroring(displays()));
}

TEST_F(DisplayListTest, MirroringTogglesRefusesAloneAndLeavesWhatIsAlreadySo) {
  describe({display(1, 0, 0), display(2, 1920, 0), display(3, -1920, 0)});
  EXPECT_TRUE(setMirroring(displays(), false));
  EXPECT_TRUE(effects().empty()) << "already not mirroring";
  EXPECT_TRUE(setMirroring(displays(), true));
  EXPECT_TRUE(isMirroring(displays()));
  auto configured = mac->journal.entries("displays");
  ASSERT_EQ(configured.size(), 4u);
  EXPECT_EQ(configured[1].details, (JSON{{"display", 2}, {"of", 1}}));
  EXPECT_EQ(configured[2].details, (JSON{{"display", 3}, {"of", 1}}));
  EXPECT_EQ(configured[3].details["option"], 2);
  mac->journal.clear();
  EXPECT_TRUE(setMirroring(displays(), true));
  EXPECT_TRUE(effects().empty()) << "already mirroring";
  EXPECT_TRUE(setMirroring(displays(), false));
  EXPECT_FALSE(isMirroring(displays()));
  EXPECT_EQ(mac->journal.entries("displays")[1].details, (JSON{{"display", 2}, {"of", 0}}));

  describe(JSON::array({display(1, 0, 0)}));
  EXPECT_FALSE(setMirroring(displays(), true));
  EXPECT_TRUE(setMirroring(displays(), false));
  EXPECT_TRUE(effects().empty());
}

TEST_F(DisplayListTest, MakingAnotherDisplayMainShiftsEveryOrigin) {
  describe({display(1, 0, 0), display(2, 1920, 0), display(3, 1920, -1080)});
  ASSERT_TRUE(makeMainDisplay(displays(), 2));
  EXPECT_EQ(displays().mainDisplay(), 2u);
  EXPECT_EQ(displays().bounds(1).x, -1920);
  EXPECT_EQ(displays().bounds(3).x, 0);
  EXPECT_EQ(displays().bounds(3).y, -1080);
  EXPECT_EQ(effects(), (std::vector<std::string>{"beginConfiguration", "configureOrigin", "configureOrigin",
                                                 "configureOrigin", "completeConfiguration"}));
  EXPECT_FALSE(makeMainDisplay(displays(), 9)) << "not online";

  describe({display(1, 0, 0), display(2, 0, 0, 1920, 1080, {{"mirrorOf", 1}})});
  EXPECT_FALSE(makeMainDisplay(displays(), 2));
  EXPECT_TRUE(effects().empty());
}

TEST_F(DisplayListTest, PlacingADisplayBesideTheMainOne) {
  struct Case {
    const char* side;
    double x, y;
  };
  // A 1280 x 720 display beside a 1920 x 1080 main display at (0, 0).
  const Case cases[] = {{"right", 1920, 0}, {"left", -1280, 0}, {"above", 0, -720}, {"below", 0, 1080}};
  for (const auto& c : cases) {
    describe({display(1, 0, 0), display(2, 3000, 500, 1280, 720), display(3, -1920, 0)});
    ASSERT_TRUE(placeDisplay(displays(), 2, c.side)) << c.side;
    EXPECT_EQ(displays().bounds(2).x, c.x) << c.side;
    EXPECT_EQ(displays().bounds(2).y, c.y) << c.side;
    EXPECT_EQ(displays().bounds(3).x, -1920) << "the others stay";
    EXPECT_EQ(effects().size(), 3u);
  }

  describe({display(1, 0, 0), display(2, 1920, 0)});
  EXPECT_FALSE(placeDisplay(displays(), 1, "left")) << "the main display";
  EXPECT_FALSE(placeDisplay(displays(), 7, "left")) << "not online";
  EXPECT_FALSE(placeDisplay(displays(), 2, "middle"));
  EXPECT_TRUE(effects().empty());
  // The configuration's own statuses decide.
  describe({display(1, 0, 0), display(2, 1920, 0)}, {{"configuration", {{"begin", 1000}}}});
  EXPECT_FALSE(placeDisplay(displays(), 2, "left"));
  describe({display(1, 0, 0), display(2, 1920, 0)}, {{"configuration", {{"complete", 1000}}}});
  EXPECT_FALSE(placeDisplay(displays(), 2, "left"));
  EXPECT_EQ(displays().bounds(2).x, 1920);
}

}  // namespace
}  // namespace zidaz
