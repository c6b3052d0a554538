#include "zidaz/entry_switches.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

TEST(ChooseEntry, SwitchOrder) {
  using Mode = EntryChoice::Mode;
  struct Case {
    std::vector<std::string> arguments;
    Mode mode;
    std::string folder;
  } cases[] = {
      {{"yornzidaz"}, Mode::application, ""},
      {{"yornzidaz", "--pairing-link", "--selftest"}, Mode::selfTest, ""},
      {{"yornzidaz", "--render-windows", "out", "--pairing-link"}, Mode::renderWindows, "out"},
      {{"yornzidaz", "--pairing-link", "--render-windows"}, Mode::pairingLink, ""},
      {{"yornzidaz", "--render-windows"}, Mode::application, ""},
      {{"yornzidaz", "--render-windows", "a", "--render-windows", "b"}, Mode::renderWindows, "a"},
      {{"yornzidaz", "--render-windows", "--render-windows"}, Mode::renderWindows, "--render-windows"},
      {{"yornzidaz", "--selftest=1"}, Mode::application, ""},
      {{"yornzidaz", "--SELFTEST"}, Mode::application, ""},
      {{"yornzidaz", "--pairing"}, Mode::application, ""},
      {{"--pairing-link"}, Mode::pairingLink, ""},  // argument 0 takes part too
  };
  for (const auto& c : cases) {
    auto choice = chooseEntry(c.arguments);
    EXPECT_EQ(choice.mode, c.mode) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(choice.folder, c.folder) << ::testing::PrintToString(c.arguments);
  }
}

TEST(ChooseEntry, WindowsFolderIsAbsolute) {
  struct Case {
    const char* argument;
    const char* folder;
  } cases[] = {
      {"out", "/home/ann/work/out"},
      {"out/", "/home/ann/work/out"},
      {"./shots/../out", "/home/ann/work/out"},
      {"../out", "/home/ann/out"},
      {"/tmp/windows/", "/tmp/windows"},
      {"/", "/"},
      {"", "/home/ann/work"},
      {".", "/home/ann/work"},
      {"with space", "/home/ann/work/with space"},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsFolder(c.argument, "/home/ann/work"), c.folder) << c.argument;
}

}  // namespace
}  // namespace zidaz
