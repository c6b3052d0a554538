#pragma once

#include <string>

namespace zidaz {

// Apple events sent to other applications, and the automation consent they need.
class AppleEvents {
 public:
  // Results of the consent probe.
  static constexpr int kPermitted = 0;
  static constexpr int kWouldAskUser = -1744;
  static constexpr int kNotPermitted = -1743;

  virtual ~AppleEvents() = default;
  // Whether this process may send the event (four-character class and id) to the application
  // with this bundle identifier; never asks the user.
  virtual int permissionToAutomate(const std::string& bundleID, const std::string& eventClass,
                                   const std::string& eventID) = 0;
  // The same question, but the system may ask the user when the answer is not known yet (and
  // blocks until the user answers, so never on the main thread). "****" stands for any class or id.
  virtual int askToAutomate(const std::string& bundleID, const std::string& eventClass,
                            const std::string& eventID) = 0;
  // Sends the event without waiting for a reply; false when sending failed.
  virtual bool send(const std::string& bundleID, const std::string& eventClass, const std::string& eventID,
                    double timeoutSeconds) = 0;
};

}  // namespace zidaz
