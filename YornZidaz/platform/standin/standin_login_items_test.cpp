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
    EXPECT_EQ(StandInLoginItems(mac).mainAppStatus(), status) << description;
  }
}

}  // namespace
}  // namespace zidaz
