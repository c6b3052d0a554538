#include "platform/standin/standin_panels.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

class StandInPanelsTest : public ::testing::Test {
 protected:
  ManualClock clock;
  Journal journal{clock, {.keepEntries = true}};
};

TEST_F(StandInPanelsTest, ShowPressAndHide) {
  StandInMac mac = StandInMac::fromDescription(journal, JSON::object());
  StandInPanels panels(mac, journal);
  std::vector<std::string> keys;
  EXPECT_FALSE(panels.press("p", "return"));  // never shown

  panels.show("p", "Title", {{"text", "one"}}, Rect{1, 2, 3, 4}, [&](const std::string& key) { keys.push_back(key); });
  EXPECT_TRUE(panels.isVisible("p"));
  EXPECT_EQ(panels.frame("p"), (Rect{1, 2, 3, 4}));
  panels.update("p", {{"text", "two"}});
  EXPECT_EQ((*panels.content("p"))["text"], "two");
  EXPECT_TRUE(panels.press("p", "return"));
  EXPECT_EQ(keys, std::vector<std::string>{"return"});

  panels.orderOut("p");
  EXPECT_FALSE(panels.isVisible("p"));
  EXPECT_FALSE(panels.press("p", "escape"));
  // Shown again without a frame, it keeps the one it had.
  panels.show("p", "Title", {}, std::nullopt, nullptr);
  EXPECT_EQ(panels.frame("p"), (Rect{1, 2, 3, 4}));
  panels.playSound("Glass");

  std::vector<std::string> effects;
  for (const auto& entry : journal.entries("panels")) effects.push_back(entry.effect);
  EXPECT_EQ(effects, (std::vector<std::string>{"show", "key", "orderOut", "show", "sound"}));
  EXPECT_EQ(journal.entries("panels").back().details["name"], "Glass");
}

TEST_F(StandInPanelsTest, MainScreenVisibleFrame) {
  struct Case {
    const char* name;
    JSON screens;
    std::optional<Rect> expected;
  } cases[] = {
      {"no screens", JSON::array(), std::nullopt},
      {"the main one wins",
       {{{"visibleFrame", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}},
        {{"main", true}, {"visibleFrame", {{"x", 10}, {"y", 0}, {"width", 20}, {"height", 30}}}}},
       Rect{10, 0, 20, 30}},
      {"else the first", {{{"visibleFrame", {{"x", 5}, {"y", 6}, {"width", 7}, {"height", 8}}}}}, Rect{5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    StandInMac mac = StandInMac::fromDescription(journal, {{"panels", {{"screens", c.screens}}}});
    StandInPanels panels(mac, journal);
    EXPECT_EQ(panels.mainScreenVisibleFrame(), c.expected) << c.name;
  }
}

TEST_F(StandInPanelsTest, MainScreenScale) {
  struct Case {
    const char* name;
    JSON section;
    double expected;
  } cases[] = {
      {"the built-in Mac's laptop display", StandInPanels::defaultSection(), 2},
      {"no screens", {{"screens", JSON::array()}}, 1},
      {"missing scale", {{"screens", JSON::array({{{"main", true}}})}}, 1},
      {"the main one's, not the first's", {{"screens", {{{"scale", 1}}, {{"main", true}, {"scale", 3}}}}}, 3},
      {"else the first's", {{"screens", {{{"scale", 2}}, {{"scale", 1}}}}}, 2},
      {"not a number", {{"screens", JSON::array({{{"main", true}, {"scale", "2"}}})}}, 1},
  };
  for (const auto& c : cases) {
    StandInMac mac = StandInMac::fromDescription(journal, {{"panels", c.section}});
    StandInPanels panels(mac, journal);
    EXPECT_EQ(panels.mainScreenScale(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zidaz
