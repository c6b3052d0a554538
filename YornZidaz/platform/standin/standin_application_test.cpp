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
  application.relaunch();
  EXPECT_EQ(terminations, 0) << "a relaunch is only recorded";
  application.terminate();

  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(effects(journal), (std::vector<std::string>{"setAccessoryPolicy", "activate", "relaunch", "terminate"}));
  EXPECT_EQ(journal.entries()[2].details, (JSON{{"bundlePath", "/tmp/Test.app"}}));
  EXPECT_EQ(mac.section("application"),
            (JSON{{"bundlePath", "/tmp/Test.app"}, {"activationPolicy", "accessory"}, {"active", true}}));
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
