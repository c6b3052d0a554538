#include "health/system_fixes.h"

#include "base/temporary_folder.h"
#include "platform/posix/posix_tool_runner.h"
#include "platform/standin/standin_path_map.h"
#include "platform/testing/write_text.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zidaz {
namespace {

// Stand-in killall and qlmanage written by the test: each notes its call, then does what the test says.
class SystemFixesTest : public ::testing::Test {
 protected:
  TemporaryFolder folder;
  ManualClock clock;
  Journal journal{clock, {.file = folder.path() / "journal.jsonl"}};
  StandInMac mac = StandInMac::fromDescription(journal, JSON::object());
  StandInPathMap paths{mac, folder.path()};
  PosixToolRunner runner;

  void tool(const std::string& name, const std::string& body = "exit 0") {
    auto file = folder.path() / name;
    test_support::writeText(file, "#!/bin/sh\nprintf '%s\\n' \"" + name + " $*\" >> '" +
                                      (folder.path() / "calls").string() + "'\n" + body + "\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::ifstream file(folder.path() / "calls");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    std::filesystem::remove(folder.path() / "calls");
    return lines;
  }
};

TEST_F(SystemFixesTest, EachFixRunsItsSteps) {
  tool("killall");
  tool("qlmanage");
  struct Case {
    const char* name;
    std::optional<std::string> error;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"dock", std::nullopt, {"killall Dock"}},
      {"finder", std::nullopt, {"killall Finder"}},
      {"menubar", std::nullopt, {"killall SystemUIServer ControlCenter"}},
      {"previews", std::nullopt, {"qlmanage -r cache", "qlmanage -r"}},
      {"Dock", "Vantrel Zidaz does not know that fix.", {}},
      {"", "Vantrel Zidaz does not know that fix.", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runFix(c.name, runner, paths), c.error) << c.name;
    EXPECT_EQ(calls(), c.calls) << c.name;
  }
}

TEST_F(SystemFixesTest, TheFirstFailingStepEndsTheFix) {
  tool("qlmanage", "[ \"$1 $2\" = \"-r cache\" ] && exit 1; exit 0");
  EXPECT_EQ(runFix("previews", runner, paths), "The Mac could not do that.");
  EXPECT_EQ(calls(), std::vector<std::string>{"qlmanage -r cache"});

  tool("killall", "sleep 10");
  EXPECT_EQ(runFix("dock", runner, paths, 0.3), "That took too long, so it was stopped.");

  std::filesystem::remove(folder.path() / "killall");
  EXPECT_EQ(runFix("finder", runner, paths), "The Mac could not do that.");  // the tool cannot be started
}

TEST(SystemFixes, TheStandInToolsOnlyRecordTheFix) {
  TemporaryFolder folder;
  ManualClock clock;
  Journal journal(clock, {.file = folder.path() / "journal.jsonl"});
  StandInMac mac = StandInMac::fromDescription(journal, JSON::object());
  StandInPathMap paths(mac, StandInPathMap::defaultToolsFolder());
  PosixToolRunner runner;
  EXPECT_EQ(runFix("menubar", runner, paths), std::nullopt);
  EXPECT_EQ(runFix("previews", runner, paths), std::nullopt);
  std::vector<JSON> recorded;
  std::ifstream file(folder.path() / "journal.jsonl");
  for (std::string line; std::getline(file, line);) {
    JSON entry = JSON::parse(line);
    recorded.push_back({entry["effect"], entry["details"]["arguments"]});
  }
  EXPECT_EQ(recorded, (std::vector<JSON>{{"killall", {"SystemUIServer", "ControlCenter"}},
                                         {"qlmanage", {"-r", "cache"}},
                                         {"qlmanage", {"-r"}}}));
}

}  // namespace
}  // namespace zidaz
