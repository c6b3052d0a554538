#include "zidaz/self_report.h"

#include "base/temporary_folder.h"
#include "platform/posix/posix_tool_runner.h"
#include "platform/testing/test_mac.h"
#include "platform/testing/write_text.h"

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

namespace zidaz {
namespace {

JSON display(int id, double x, double y, double width, double height, JSON extra = JSON::object()) {
  JSON entry = {{"id", id}, {"name", "Display " + std::to_string(id)},
                {"frame", {{"x", x}, {"y", y}, {"width", width}, {"height", height}}}};
  entry.update(extra);
  return entry;
}

JSON speakers(JSON device) {
  return {{"devices", JSON::array({device})}, {"defaultOutput", 40}, {"systemOutput", 40}};
}

JSON reportOf(const JSON& description, const SelfReportFacts& facts = {"fine", "1.0.0", false}) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, description);
  return selfReport({mac.appleEvents, mac.accessibility, mac.displays, mac.backlight, mac.displayI2C}, dispatcher, facts);
}

TEST(SelfReportTest, ReadingsByDescription) {
  const JSON builtIn = display(1, 0, 0, 1512, 982, {{"builtin", true}, {"backlight", 0.5}});
  struct Case {
    const char* name;
    JSON description;
    JSON expected;  // the keys to compare
  };
  const Case cases[] = {
      {"one display",
       {{"displays", {{"list", JSON::array({builtIn})}}}},
       {{"arrangeOrigins", JSON::object()}, {"mirroring", false}, {"externalDDC", "no reply"}}},
      {"a second display of 1280 by 1024 beside 1920 by 1080",
       {{"displays",
         {{"list", JSON::array({display(1, 0, 0, 1920, 1080, {{"builtin", true}}), display(7, 1920, 0, 1280, 1024, {{"ddc", {{"max", 100}, {"value", 35}}}})})}}}},
       {{"arrangeOrigins", {{"7", {{"left", "-1280,0"}, {"right", "1920,0"}, {"above", "0,-1024"}, {"below", "0,1080"}}}}},
        {"externalDDC", {{"max", 100}, {"value", 35}}},
        {"mirroring", false}}},
      {"fractions cut toward zero, mirroring",
       {{"displays",
         {{"list", JSON::array({display(1, 0, 0, 1440.5, 900.75), display(2, 0, 0, 800.5, 600.25, {{"mirrorOf", 1}})})}}}},
       {{"arrangeOrigins", {{"2", {{"left", "-800,0"}, {"right", "1440,0"}, {"above", "0,-600"}, {"below", "0,900"}}}}},
        {"mirroring", true}}},
      {"a monitor that does not answer DDC/CI",
       {{"displays", {{"list", JSON::array({builtIn, display(2, 1512, 0, 2560, 1440, {{"ddc", {{"max", 100}, {"value", 60}, {"reply", "silent"}}}})})}}}},
       {{"externalDDC", "no reply"}}},
      {"an output with a volume of its own",
       {{"audio", speakers({{"id", 40}, {"uid", "u"}, {"name", "USB"}, {"outputs", 2}, {"volume", 35}, {"muted", true}})}},
       {{"volumeReadable", true}, {"volume", 35}, {"muted", true}}},
      {"an output without a volume of its own",
       {{"audio", speakers({{"id", 40}, {"uid", "u"}, {"name", "HDMI"}, {"outputs", 2}})}},
       {{"volumeReadable", false}, {"muted", false}}},
      {"trusted", {{"accessibility", {{"trusted", true}}}}, {{"mediaKeysAllowed", true}}},
      {"not trusted", JSON::object(), {{"mediaKeysAllowed", false}, {"displays", JSON::array()}}},
  };
  for (const Case& c : cases) {
    const JSON report = reportOf(c.description);
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(report.value(key, JSON()), value) << c.name << ": " << key;
    EXPECT_EQ(report.contains("volume"), report.value("volumeReadable", false)) << c.name;
  }
}

TEST(SelfReportTest, WholeReportOfTheBuiltInMac) {
  const JSON report = reportOf(StandInMac::defaultDescription(), {"move", "2.1", true});
  std::vector<std::string> keys;
  for (const auto& item : report.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"arrangeOrigins", "checksForUpdates", "displays", "externalDDC",
                                            "mediaKeysAllowed", "mirroring", "muted", "runningFrom", "version",
                                            "volume", "volumeReadable"}));
  EXPECT_EQ(report["runningFrom"], "move");
  EXPECT_EQ(report["version"], "2.1");
  EXPECT_EQ(report["checksForUpdates"], true);
  EXPECT_EQ(report["volume"], 50);
  ASSERT_EQ(report["displays"].size(), 2u);
  EXPECT_EQ(report["displays"][1]["brightness"], 60);
  EXPECT_EQ(report["externalDDC"], (JSON{{"max", 100}, {"value", 60}}));
  EXPECT_EQ(report["arrangeOrigins"]["2"]["right"], "1512,0");

  // Pretty, sorted at every level, one line feed at the end.
  const std::string text = selfReportText(report);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("\n  \"arrangeOrigins\": {\n    \"2\": {\n      \"above\": \"0,-1440\",\n      \"below\""),
            std::string::npos) << text;
  EXPECT_EQ(parseJSON(text), report);
}

TEST(SelfReportTest, TextThatIsNotUTF8PrintsAnEmptyObject) {
  EXPECT_EQ(selfReportText({{"version", std::string("\xff\xfe")}}), "{}\n");
}

}  // namespace
}  // namespace zidaz

namespace zidaz {
namespace {

// The built agent with "--selftest", in an empty home: one sorted JSON object on standard output,
// exit status 0, and nothing written under the home folder.
TEST(SelfReportTest, TheBuiltAgentPrintsTheReportAndLeavesNothing) {
  struct Run {
    const char* name;
    std::filesystem::path executable;
    std::vector<std::string> arguments;
  };
  std::vector<Run> runs = {
      {"--selftest", ZIDAZ_AGENT_EXECUTABLE, {"--selftest"}},
      {"--pairing-link --selftest", ZIDAZ_AGENT_EXECUTABLE, {"--pairing-link", "--selftest"}},
  };
  // Without a network at all, where this machine lets a user make a network namespace.
  PosixToolRunner runner;
  if (runner.run({.executable = "/usr/bin/unshare", .arguments = {"-rn", "true"}, .timeLimit = 10}).succeeded())
    runs.push_back({"--selftest without a network", "/usr/bin/unshare", {"-rn", ZIDAZ_AGENT_EXECUTABLE, "--selftest"}});
  else
    std::fprintf(stderr, "no network namespace here: the run without a network is left out\n");

  for (const Run& run : runs) {
    TemporaryFolder home;
    ToolResult result = runner.run({.executable = run.executable,
                                    .arguments = run.arguments,
                                    .timeLimit = 20,
                                    .environment = {"HOME=" + home.path().string(), "YORNZIDAZ_MAC=", "YORNZIDAZ_JOURNAL="}});
    EXPECT_EQ(result.exitStatus, 0) << run.name << ": " << result.errors;
    ASSERT_FALSE(result.output.empty()) << run.name;
    EXPECT_EQ(result.output.back(), '\n') << run.name;
    auto report = parseJSON(result.output);
    ASSERT_TRUE(report && report->is_object()) << run.name << ": " << result.output;
    // Written sorted and pretty: the text is exactly what the parsed object writes back.
    EXPECT_EQ(result.output, selfReportText(*report)) << run.name;
    EXPECT_EQ((*report)["version"], ZIDAZ_VERSION) << run.name;
    EXPECT_EQ((*report)["checksForUpdates"], false) << run.name;
    EXPECT_TRUE(std::filesystem::is_empty(home.path())) << run.name << ": the home folder got something";
  }
}

// The application side's answers through the built agent: a copy in ~/Downloads with an https feed.
TEST(SelfReportTest, TheBuiltAgentJudgesItsOwnCopy) {
  TemporaryFolder home;
  TemporaryFolder described;
  const std::filesystem::path description = described.path() / "mac.json";
  const JSON mac = {{"application",
                     {{"bundlePath", (home.path() / "Downloads/Vantrel Zidaz.app").string()},
                      {"info", {{"CFBundleShortVersionString", "3.2"}, {"VantrelUpdateURL", "https://vantrel.invalid/z.json"}}}}}};
  test_support::writeText(description, mac.dump());
  PosixToolRunner runner;
  ToolResult result = runner.run({.executable = ZIDAZ_AGENT_EXECUTABLE,
                                  .arguments = {"--selftest"},
                                  .timeLimit = 20,
                                  .environment = {"HOME=" + home.path().string(), "YORNZIDAZ_MAC=" + description.string()}});
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  auto report = parseJSON(result.output);
  ASSERT_TRUE(report && report->is_object()) << result.output;
  EXPECT_EQ((*report)["runningFrom"], "move");
  EXPECT_EQ((*report)["version"], "3.2");
  EXPECT_EQ((*report)["checksForUpdates"], true);
  // This Mac has no displays and no sound at all.
  EXPECT_EQ((*report)["displays"], JSON::array());
  EXPECT_EQ((*report)["volumeReadable"], false);
}

}  // namespace
}  // namespace zidaz
