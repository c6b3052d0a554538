#include "platform/standin/terminal_asker.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

namespace zidaz {
namespace {

// The stand-in's panels, alerts and status bar with a menu of a label, a switch that is on, a
// submenu and a hidden item; the terminal asker fed lines by hand.
struct Terminal : ::testing::Test {
  ManualClock clock;
  Journal journal{clock, {.keepEntries = true}};
  StandInMac mac = StandInMac::fromDescription(journal, JSON::object());
  StandInPanels panels{mac, journal};
  StandInAlerts alerts{mac, journal};
  StandInStatusBar statusBar{mac, journal};
  asio::io_context io;
  TerminalAsker asker{{panels, alerts, statusBar}, io.get_executor()};
  std::vector<std::string> chosen;

  Terminal() {
    auto pick = [this](std::string name) { return [this, name] { chosen.push_back(name); }; };
    statusBar.makeItem({}, {.willOpen = nullptr, .items = [pick] {
                              MenuItem sub{.title = "More"};
                              sub.submenu = {{.title = "Inner", .action = pick("inner")}};
                              return std::vector<MenuItem>{{.title = "Label", .enabled = false},
                                                           {.title = "Switch", .on = true, .action = pick("switch")},
                                                           MenuItem::separatorItem(),
                                                           {.title = "Gone", .hidden = true, .action = pick("gone")},
                                                           sub};
                            }});
  }
};

TEST_F(Terminal, MOpensTheMenuANumberChoosesAnythingElseCloses) {
  asker.take("2");
  EXPECT_TRUE(journal.entries("statusBar").size() == 1) << "only makeItem: a number alone opens nothing";
  asker.take("m");
  EXPECT_EQ(TerminalAsker::describe(statusBar.lastOpened()),
            "\n[menu]\n     Label\n  1. [x] Switch\n  ----\n     More\n      2. Inner\n"
            "  A number chooses; any other line closes the menu.\n");
  asker.take("2");
  EXPECT_EQ(chosen, std::vector<std::string>{"inner"});
  asker.take("m");
  asker.take("x");
  asker.take("1");
  EXPECT_EQ(chosen, std::vector<std::string>{"inner"}) << "closed by the line that was no number";
  const auto entries = journal.entries("statusBar");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].effect, "choose");
  EXPECT_EQ(entries[2].details, (JSON{{"title", "Inner"}}));
}

TEST_F(Terminal, AWaitingAlertTakesTheLineFirst) {
  std::vector<size_t> answers;
  alerts.show({"Sure?", "", {"Yes", "No"}}, [&](size_t button) { answers.push_back(button); });
  alerts.show({"Again?", "", {"Yes", "No"}}, [&](size_t button) { answers.push_back(10 + button); });
  asker.take("m");
  asker.take("3");
  EXPECT_TRUE(answers.empty()) << "neither opens the menu nor names a button";
  asker.take("");
  asker.take("2");
  EXPECT_EQ(answers, (std::vector<size_t>{0, 11}));
  EXPECT_EQ(TerminalAsker::describe(Alert{"Sure?", "Why.", {"Yes", "No"}}),
            "\n[Sure?]\nWhy.\n  1 or Return: Yes\n  2: No\n");
}

TEST_F(Terminal, TheKeyWindowTakesWhatNothingBeforeItTakes) {
  const JSON page = {{"view", "vstack"},
                     {"children", JSON::array({{{"view", "text"}, {"text", "Welcome"}},
                                               {{"view", "image"}, {"image", "qr"}, {"modules", 33}},
                                               {{"view", "button"}, {"title", "Back"}, {"action", "back"}},
                                               {{"view", "button"}, {"title", "Stop"}, {"action", "stop"}, {"key", "escape"}},
                                               {{"view", "button"}, {"title", "Go"}, {"action", "go"}, {"key", "return"}}})}};
  EXPECT_EQ(TerminalAsker::describeWindow("setup", page),
            "\n[window setup]\n  Welcome\n  1. Back\n  2. Stop (Escape, then Return)\n  3. Go (Return)\n"
            "  A number presses that button, Return the default one; \"close\" closes the window.\n");
  std::vector<std::string> presses;
  int closes = 0;
  panels.openWindow("setup", 640, 600, page,
                    {.onPress = [&](const std::string& action) { presses.push_back(action); }, .onClose = [&] { ++closes; }});
  asker.take("1");
  EXPECT_TRUE(presses.empty()) << "not on screen yet";
  panels.frontWindow("setup");

  // A waiting alert comes first.
  std::vector<size_t> answers;
  alerts.show({"Sure?", "", {"Yes", "No"}}, [&](size_t button) { answers.push_back(button); });
  asker.take("");
  EXPECT_EQ(answers, std::vector<size_t>{0});
  EXPECT_TRUE(presses.empty());

  asker.take("1");
  asker.take("");
  asker.take("\x1b");
  asker.take("4");
  asker.take("close");
  EXPECT_EQ(presses, (std::vector<std::string>{"back", "go", "stop"}));
  EXPECT_EQ(closes, 1);
  asker.take("1");
  EXPECT_EQ(presses.size(), 3u) << "closed: no key window";
}

}  // namespace
}  // namespace zidaz
