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

// A window's content: a text, a normal button and a main one that carries Return.
JSON windowContent(const std::string& words) {
  return {{"view", "vstack"},
          {"children",
           JSON::array({{{"view", "text"}, {"text", words}},
                        {{"view", "button"}, {"title", "Back"}, {"action", "back"}},
                        {{"view", "button"}, {"title", "Later"}, {"action", "off"}, {"key", "return"}, {"enabled", false}},
                        {{"view", "button"}, {"title", "Next"}, {"action", "next"}, {"key", "return"}}})}};
}

TEST_F(StandInPanelsTest, WindowsOpenCentredComeFrontAndTakePresses) {
  StandInMac mac = StandInMac::fromDescription(
      journal, {{"panels", {{"screens", JSON::array({{{"main", true},
                                                      {"visibleFrame", {{"x", 100}, {"y", 40}, {"width", 1000}, {"height", 800}}}}})}}}});
  StandInPanels panels(mac, journal);
  std::vector<std::string> presses;
  int closes = 0;
  std::vector<std::string> keyShown;
  panels.setKeyWindowHandler([&](const std::string& id, const JSON& content, bool cameFront) {
    keyShown.push_back(id + ":" + content["children"][0]["text"].get<std::string>() + (cameFront ? " front" : ""));
  });
  EXPECT_FALSE(panels.frontWindow("setup")) << "never opened";

  panels.openWindow("setup", 640, 600, windowContent("one"),
                    {.onPress = [&](const std::string& action) { presses.push_back(action); },
                     .onClose = [&] { ++closes; }});
  EXPECT_FALSE(panels.isWindowVisible("setup")) << "not on screen before it comes front";
  EXPECT_EQ(panels.windowFrame("setup"), (Rect{280, 140, 640, 600}));
  ASSERT_TRUE(panels.frontWindow("setup"));
  EXPECT_EQ(panels.keyWindow(), "setup");

  // Return presses the enabled button that carries it; a button by its action id; Escape has none here.
  EXPECT_TRUE(panels.pressWindow("setup", "return"));
  EXPECT_TRUE(panels.pressWindow("setup", "back"));
  EXPECT_FALSE(panels.pressWindow("setup", "escape"));
  EXPECT_EQ(presses, (std::vector<std::string>{"next", "back"}));

  // The content changes in place, told to the key window's watcher but not journalled.
  panels.setWindowContent("setup", windowContent("two"));
  EXPECT_EQ((*panels.windowContent("setup"))["children"][0]["text"], "two");

  // The close button tells the closer; a close asked without telling does not; the window is kept.
  EXPECT_TRUE(panels.pressWindow("setup", StandInPanels::kClose));
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(panels.isWindowVisible("setup"));
  EXPECT_FALSE(panels.keyWindow());
  EXPECT_FALSE(panels.pressWindow("setup", "next")) << "a closed window takes no press";
  panels.setWindowContent("setup", windowContent("three"));
  ASSERT_TRUE(panels.frontWindow("setup"));
  panels.closeWindow("setup", false);
  EXPECT_EQ(closes, 1);
  panels.closeWindow("setup", true);
  EXPECT_EQ(closes, 1) << "a window off screen is left alone";

  // Opening again replaces the window; its old closer is not told.
  panels.openWindow("setup", 500, 440, windowContent("four"), {});
  EXPECT_EQ(panels.windowFrame("setup"), (Rect{350, 220, 500, 440}));

  EXPECT_EQ(keyShown, (std::vector<std::string>{"setup:one front", "setup:two", "setup:three front"}));
  std::vector<JSON> details;
  for (const auto& entry : journal.entries("panels")) details.push_back({{entry.effect, entry.details}});
  EXPECT_EQ(details, (std::vector<JSON>{
                         {{"present", {{"id", "setup"}, {"width", 640}, {"height", 600}}}},
                         {{"front", {{"id", "setup"}}}},
                         {{"close", {{"id", "setup"}, {"notified", true}}}},
                         {{"front", {{"id", "setup"}}}},
                         {{"close", {{"id", "setup"}, {"notified", false}}}},
                         {{"present", {{"id", "setup"}, {"width", 500}, {"height", 440}}}},
                     }));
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
