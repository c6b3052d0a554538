#pragma once

#include "platform/login_items.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_mac.h"

namespace zidaz {

// "loginItems": {"status": "notRegistered" | "enabled" | "requiresApproval" |
// "notFound", "error"?}; a missing or unknown status is "notRegistered".
// Registering sets the status "enabled", unregistering "notRegistered"; with an
// "error" text both fail with it and the status stays. Journal: "loginItems"
// "register" and "unregister", with {"error"} when they failed.
class StandInLoginItems final : public LoginItems {
 public:
  static constexpr char kSection[] = "loginItems";

  StandInLoginItems(StandInMac& mac, Journal& journal) : mac_(mac), journal_(journal) {}
  Status mainAppStatus() const override;
  std::optional<std::string> registerMainApp() override;
  std::optional<std::string> unregisterMainApp() override;

 private:
  std::optional<std::string> change(const char* effect, const char* status);

  StandInMac& mac_;
  Journal& journal_;
};

}  // namespace zidaz
