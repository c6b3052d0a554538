#include "controls/lock_and_shortcuts.h"

#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "platform/path_map.h"
#include "platform/posix/posix_tool_runner.h"
#include "platform/testing/test_mac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zidaz {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(LockScreen, TypesControlCommandQDownThenUp) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher);
  EXPECT_EQ(lockScreen(mac.inputEvents), std::nullopt);
  auto entries = mac.journal.entries("inputEvents");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].effect, "keyDown");
  EXPECT_EQ(entries[1].effect, "keyUp");
  for (const auto& entry : entries) EXPECT_EQ(entry.details, JSON({{"keyCode", 12}, {"flags", 1310720}}));
}

TEST(LockScreen, EventsThatCannotBeMadeGiveTheProblemAndPostNothing) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, {{"inputEvents", {{"failing", true}}}});
  EXPECT_EQ(lockScreen(mac.inputEvents), "The Mac could not be locked.");
  EXPECT_THAT(mac.journal.entries("inputEvents"), IsEmpty());
}

TEST(ShortcutNames, OneNamePerLineTrimmedOfSpacesAndTabs) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"trimmed, empty lines dropped", "Plain\n  Two words \n\n\tTabbed\t", {"Plain", "Two words", "Tabbed"}},
      {"duplicates and inner spaces kept", "Same\nSame\nA  B\n", {"Same", "Same", "A  B"}},
      {"last line without a line feed", "One\nTwo", {"One", "Two"}},
      {"only blanks", " \t\n\n \n", {}},
      {"nothing", "", {}},
      {"a carriage return is not a blank", "Windows\r\n", {"Windows\r"}},
  };
  for (const Case& test : cases) EXPECT_EQ(shortcutNames(test.output), test.names) << test.name;
}

// The Shortcuts tool replaced by a script of the test's own.
class OwnShortcutsTool final : public PathMap {
 public:
  explicit OwnShortcutsTool(std::filesystem::path program) : program_(std::move(program)) {}
  std::filesystem::path system(std::string_view macPath) const override { return macPath; }
  std::filesystem::path tool(std::string_view macPath) const override {
    return macPath == "/usr/bin/shortcuts" ? program_ : std::filesystem::path(macPath);
  }

 private:
  std::filesystem::path program_;
};

class ListShortcutsTest : public ::testing::Test {
 protected:
  TemporaryFolder folder;
  PosixToolRunner runner;

  std::vector<std::string> listFrom(const std::string& script, double limit = kShortcutsListLimit) {
    const std::filesystem::path program = folder.path() / "shortcuts";
    writeFileAtomically(program, "#!/bin/sh\n" + script, 0755);
    return listShortcuts(runner, OwnShortcutsTool(program), limit);
  }
};

TEST_F(ListShortcutsTest, ReadsTheListIgnoringStandardErrorAndTheExitStatus) {
  EXPECT_THAT(listFrom("[ \"$*\" = list ] || exit 9\necho 'noise' >&2\nprintf 'Morning\\n  Lights Off\\n'\nexit 1\n"),
              ElementsAre("Morning", "Lights Off"));
}

TEST_F(ListShortcutsTest, WhatIsNotAListGivesAnEmptyOne) {
  EXPECT_THAT(listFrom("printf 'Caf\\351\\nPlain\\n'\n"), IsEmpty()) << "Latin-1 is not UTF-8";
  EXPECT_THAT(listShortcuts(runner, OwnShortcutsTool(folder.path() / "missing")), IsEmpty());
}

TEST_F(ListShortcutsTest, AHungToolIsEndedWithItsGroupAtTheLimit) {
  const std::filesystem::path childFile = folder.path() / "child";
  ::testing::internal::CaptureStderr();
  auto names = listFrom("echo Early\nsleep 60 &\necho $! > '" + childFile.string() + "'\nwait\n", 0.3);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(names, IsEmpty()) << "what it printed before the limit does not count";
  EXPECT_EQ(log, "Vantrel Zidaz: the Shortcuts tool did not finish its list in time and was stopped\n");
  // The child it started was in its group, so it was ended too.
  auto text = readFile(childFile);
  ASSERT_TRUE(text);
  const std::string stat = "/proc/" + std::to_string(std::stol(*text)) + "/stat";
  bool ended = false;
  for (int tries = 0; tries < 200 && !ended; ++tries) {
    auto line = readFile(stat);
    ended = !line || line->find(") Z ") != std::string::npos;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
}

// The stand-in tool answers from the description file.
TEST(StandInShortcuts, ListsTheDescribedNamesOrTheOutputAsWritten) {
  ManualDispatcher dispatcher;
  PosixToolRunner runner;
  testing::TestMac named(dispatcher, {{"shortcuts", {{"names", {"Morning", "Focus  Time", "Morning"}}}}},
                         testing::Described::inFile);
  EXPECT_THAT(listShortcuts(runner, named.paths), ElementsAre("Morning", "Focus  Time", "Morning"));
  testing::TestMac written(dispatcher, {{"shortcuts", {{"output", "Plain\n  Two words \n\n\tTabbed\t"}}}},
                           testing::Described::inFile);
  EXPECT_THAT(listShortcuts(runner, written.paths), ElementsAre("Plain", "Two words", "Tabbed"));
  testing::TestMac none(dispatcher, JSON::object(), testing::Described::inFile);
  EXPECT_THAT(listShortcuts(runner, none.paths), IsEmpty());
}

}  // namespace
}  // namespace zidaz
