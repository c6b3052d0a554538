#include "platform/standin/standin_login_items.h"

#include "base/dispatch.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

TEST(StandInLoginItems, StatusFromTheDescription) {
  using Status = LoginItems::Status;
  ManualClock clock;
  Journal journal(clock);
  const std::pair<JSON, Status> cases[] = {
      {JSON::object(), Status::notRegistered},
      {{{"loginItems", {{"status", "enabled"}}}}, Status::enabled},
      {{{"loginItems", {{"status", "requiresApproval"}}}}, Status::requiresApproval},
      {{{"loginItems", {{"status", "notFound"}}}}, Status::notFound},
      {{{"loginItems", {{"status", "Enabled"}}}}, Status::notRegistered},
      {{{"loginItems", {{"status", true}}}}, Status::notRegistered},
  };
  for (const auto& [description, status] : cases) {
    StandInMac mac = StandInMac::fromDescription(journal, description);
    EXPECT_EQ(StandInLoginItems(mac, journal).mainAppStatus(), status) << description;
  }
}

TEST(StandInLoginItems, RegisteringSetsTheStatusUnlessTheDescriptionGivesAnError) {
  using Status = LoginItems::Status;
  ManualClock clock;
  Journal journal(clock, {.keepEntries = true});
  StandInMac mac = StandInMac::fromDescription(journal, JSON::object());
  StandInLoginItems items(mac, journal);
  EXPECT_EQ(items.registerMainApp(), std::nullopt);
  EXPECT_EQ(items.mainAppStatus(), Status::enabled);
  EXPECT_EQ(items.unregisterMainApp(), std::nullopt);
  EXPECT_EQ(items.mainAppStatus(), Status::notRegistered);

  StandInMac failing = StandInMac::fromDescription(
      journal, {{"loginItems", {{"status", "requiresApproval"}, {"error", "Operation not permitted"}}}});
  StandInLoginItems refusing(failing, journal);
  EXPECT_EQ(refusing.registerMainApp(), "Operation not permitted");
  EXPECT_EQ(refusing.unregisterMainApp(), "Operation not permitted");
  EXPECT_EQ(refusing.mainAppStatus(), Status::requiresApproval) << "a failure keeps the status";

  const auto entries = journal.entries("loginItems");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].effect, "register");
  EXPECT_EQ(entries[0].details, JSON::object());
  EXPECT_EQ(entries[3].effect, "unregister");
  EXPECT_EQ(entries[3].details, (JSON{{"error", "Operation not permitted"}}));
}

}  // namespace
}  // namespace zidaz
