#pragma once

namespace zidaz {

// Opening at login (ServiceManagement): the status of the application's own
// main-app service.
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
};

}  // namespace zidaz
