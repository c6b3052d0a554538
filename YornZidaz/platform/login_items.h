#pragma once

#include <optional>
#include <string>

namespace zidaz {

// Opening at login (ServiceManagement): the status of the application's own
// main-app service, and registering or unregistering it. Main thread.
class LoginItems {
 public:
  enum class Status {
    notRegistered,     // the app is not set to open at login
    enabled,           // registered and allowed to run at login
    requiresApproval,  // registered, waiting for the user's approval in System Settings
    notFound,          // the system cannot find the service
  };

  virtual ~LoginItems() = default;
  virtual Status mainAppStatus() const = 0;
  // Registers the main app to open at login; the system's failure text, or none when it worked.
  virtual std::optional<std::string> registerMainApp() = 0;
  // Unregisters it; the failure text, or none.
  virtual std::optional<std::string> unregisterMainApp() = 0;
};

}  // namespace zidaz
