#pragma once

#include "platform/login_items.h"
#include "platform/standin/standin_mac.h"

namespace zidaz {

// "loginItems": {"status": "notRegistered" | "enabled" | "requiresApproval" |
// "notFound"}; a missing or unknown status is "notRegistered".
class StandInLoginItems final : public LoginItems {
 public:
  static constexpr char kSection[] = "loginItems";

  explicit StandInLoginItems(StandInMac& mac) : mac_(mac) {}
  Status mainAppStatus() const override;

 private:
  StandInMac& mac_;
};

}  // namespace zidaz
