#include "platform/standin/standin_pasteboard.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

TEST(StandInPasteboardTest, HoldsWhatTheDescriptionSaysAndJournalsOnlyTheLength) {
  ManualClock clock;
  Journal journal{clock, {.keepEntries = true}};
  StandInMac mac = StandInMac::fromDescription(journal, {{"pasteboard", {{"string", "earlier"}}}});
  StandInPasteboard pasteboard(mac, journal);
  EXPECT_EQ(pasteboard.string(), "earlier");
  EXPECT_FALSE(pasteboard.concealed());

  pasteboard.clearContents();
  EXPECT_EQ(pasteboard.string(), std::nullopt);
  // Characters as the user sees them: "é" and the emoji count once each.
  const std::string secret = "key=\xC3\xA9\xF0\x9F\x91\x8D";
  pasteboard.setString(secret, true);
  EXPECT_EQ(pasteboard.string(), secret);
  EXPECT_TRUE(pasteboard.concealed());
  EXPECT_EQ(mac.section("pasteboard"), (JSON{{"string", secret}, {"concealed", true}}));

  auto entries = journal.entries("pasteboard");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].effect, "clearContents");
  EXPECT_EQ(entries[1].effect, "setString");
  EXPECT_EQ(entries[1].details, (JSON{{"characters", 6}, {"concealed", true}}));
}

}  // namespace
}  // namespace zidaz
