#include "platform/standin/standin_platform.h"

#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "platform/testing/write_text.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

class NoInterfaces final : public NetworkInterfaces {
 public:
  std::optional<std::vector<InterfaceAddress>> addresses() const override { return std::nullopt; }
};

TEST(StandInPlatform, EachOptionReachesItsService) {
  ManualClock clock;
  TemporaryFolder home;
  test_support::writeText(home.path() / "mac.json", R"({"hostNames": {"computerName": "From File"}})");
  int terminations = 0;
  NoInterfaces interfaces;
  auto options = [&](std::optional<JSON> description) {
    return StandInPlatform::Options{.home = home.path(),
                                    .description = std::move(description),
                                    .descriptionFile = home.path() / "mac.json",
                                    .journal = {.file = home.path() / "journal.jsonl"},
                                    .defaultsFile = home.path() / "defaults.json",
                                    .onTerminate = [&] { ++terminations; }};
  };

  StandInPlatform fromFile(clock, options(std::nullopt), {.interfaces = &interfaces});
  EXPECT_EQ(fromFile.platform.hostNames.computerName(), "From File");
  EXPECT_EQ(fromFile.platform.home, home.path());
  EXPECT_EQ(&fromFile.platform.interfaces, &interfaces);
  fromFile.platform.application.terminate();
  EXPECT_EQ(terminations, 1);
  EXPECT_NE(readFile(home.path() / "journal.jsonl")->find("\"terminate\""), std::string::npos);
  fromFile.platform.defaults.set("key", true);
  EXPECT_TRUE(readFile(home.path() / "defaults.json"));

  // A description held in memory wins over the file; without an override the interfaces are this machine's.
  StandInPlatform described(clock, options(JSON{{"hostNames", {{"computerName", "Described"}}}}));
  EXPECT_EQ(described.platform.hostNames.computerName(), "Described");
  EXPECT_NE(&described.platform.interfaces, &interfaces);
}

TEST(StandInPlatform, ThisMachineStandsBehindTheMacOnlyWhenAsked) {
  ManualClock clock;
  TemporaryFolder home;
  StandInPlatform alone(clock, {.home = home.path()});
  StandInPlatform agent(clock, {.home = home.path(), .thisMachine = true});

  // What the built-in Mac leaves out: none for a test, this machine's for the agent.
  EXPECT_EQ(alone.platform.hostNames.localHostName(), std::nullopt);
  EXPECT_NE(agent.platform.hostNames.localHostName(), std::nullopt);
  EXPECT_EQ(alone.platform.counters.physicalMemory(), std::nullopt);
  EXPECT_NE(agent.platform.counters.physicalMemory(), std::nullopt);

  // The announcer and the network watch: the stand-in's, which a test drives, or this machine's.
  EXPECT_EQ(&alone.platform.announcer, &alone.announcer);
  EXPECT_EQ(&alone.platform.networkWatch, &alone.networkWatch);
  EXPECT_NE(&agent.platform.announcer, &agent.announcer);
  EXPECT_NE(&agent.platform.networkWatch, &agent.networkWatch);
}

}  // namespace
}  // namespace zidaz
