#include "platform/standin/standin_application.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

std::vector<std::string> effects(const Journal& journal) {
  std::vector<std::string> names;
  for (const auto& entry : journal.entries("application")) names.push_back(entry.effect);
  return names;
}

TEST(StandInApplication, RecordsEachCallAndAppliesItToTheModel) {
  ManualClock clock;
  Journal journal(clock, {.keepEntries = true});
  StandInMac mac = StandInMac::fromDescription(journal, {{"application", {{"bundlePath", "/tmp/Test.app"}}}});
  int terminations = 0;
  StandInApplication application(mac, journal, [&] { ++terminations; });

  EXPECT_EQ(application.bundlePath(), "/tmp/Test.app");
  application.setAccessoryPolicy();
  application.activate();
  // A path with blanks and a double quote travels whole, as the shell's parameter 0.
  const std::string moved = "/Users/someone/Applications/Vantrel \"New\" Zidaz.app";
  application.relaunch(moved);
  EXPECT_EQ(terminations, 0) << "a relaunch is only recorded";
  application.terminate();

  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(effects(journal), (std::vector<std::string>{"setAccessoryPolicy", "activate", "relaunch", "terminate"}));
  const JSON arguments = JSON::array({"-c", "sleep 1; /usr/bin/open \"$0\"", moved});
  EXPECT_EQ(journal.entries()[2].details, (JSON{{"bundlePath", moved}, {"arguments", arguments}}));
  EXPECT_EQ(arguments[1].get<std::string>().size(), 27u);
  EXPECT_EQ(mac.section("application"),
            (JSON{{"bundlePath", "/tmp/Test.app"}, {"activationPolicy", "accessory"}, {"active", true}}));
}

// The clean-up finders read the identifier, the self-update the Info.plist: one value either way.
TEST(StandInApplication, TheIdentifierIsOneValueUnderEitherKey) {
  struct Case {
    const char* name;
    JSON section;
    std::optional<std::string> identifier;
    std::optional<std::string> info;
  };
  const Case cases[] = {
      {"neither", JSON::object(), std::nullopt, std::nullopt},
      {"only the key", {{"bundleIdentifier", "com.a"}}, "com.a", "com.a"},
      {"only the Info.plist", {{"info", {{"CFBundleIdentifier", "com.b"}}}}, "com.b", "com.b"},
      {"both", {{"bundleIdentifier", "com.a"}, {"info", {{"CFBundleIdentifier", "com.b"}}}}, "com.a", "com.b"},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    Journal journal(clock, {.keepEntries = true});
    StandInMac mac = StandInMac::fromDescription(journal, {{"application", c.section}});
    StandInApplication application(mac, journal, {});
    EXPECT_EQ(application.bundleIdentifier(), c.identifier) << c.name;
    EXPECT_EQ(application.infoString("CFBundleIdentifier"), c.info) << c.name;
    EXPECT_EQ(application.infoString("CFBundleName"), std::nullopt) << c.name;
  }
}

TEST(StandInApplication, WithoutADescribedBundleTheDefaultPathIsUsed) {
  ManualClock clock;
  Journal journal(clock, {.keepEntries = true});
  StandInMac mac = StandInMac::fromDescription(journal, JSON::object());
  StandInApplication application(mac, journal, nullptr);
  EXPECT_EQ(application.bundlePath(), "/Applications/Vantrel Zidaz.app");
  application.terminate();
  EXPECT_EQ(effects(journal), (std::vector<std::string>{"terminate"}));
}

}  // namespace
}  // namespace zidaz
