#include "platform/standin/standin_power_assertions.h"

#include "base/dispatch.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

TEST(StandInPowerAssertions, IdsFollowTheHighestHeldAndReleaseRemovesOnlyThatOne) {
  ManualClock clock;
  Journal journal(clock, {.keepEntries = true});
  StandInMac mac = StandInMac::fromDescription(
      journal, {{"powerAssertions", {{"held", JSON::array({{{"id", 3}, {"type", "PreventUserIdleSystemSleep"}}})}}}});
  StandInPowerAssertions assertions(mac, journal);
  EXPECT_EQ(assertions.create("PreventUserIdleSystemSleep", 255, "Awake"), 4u);
  assertions.release(3);
  assertions.release(99);
  const JSON held = mac.section("powerAssertions")["held"];
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0], JSON({{"id", 4}, {"type", "PreventUserIdleSystemSleep"}, {"level", 255}, {"name", "Awake"}}));
  EXPECT_EQ(journal.entries("powerAssertions").size(), 3u);

  StandInMac builtIn(journal, std::nullopt);
  EXPECT_EQ(StandInPowerAssertions(builtIn, journal).create("PreventUserIdleSystemSleep", 255, "Awake"), 1u);
}

}  // namespace
}  // namespace zidaz
