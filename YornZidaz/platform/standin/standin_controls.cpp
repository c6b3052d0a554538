#include "platform/standin/standin_controls.h"

#include <algorithm>

namespace zidaz {

bool StandInAccessibility::isTrusted() const {
  JSON trusted = mac_.section(kSection).value("trusted", JSON(false));
  return trusted.is_boolean() && trusted.get<bool>();
}

int StandInAppleEvents::permissionToAutomate(const std::string& bundleID, const std::string&, const std::string&) {
  JSON consent = mac_.section(kSection).value("consent", JSON::object());
  std::string answer = consent.is_object() ? consent.value(bundleID, std::string("asks")) : "asks";
  if (answer == "granted") return kPermitted;
  if (answer == "refused") return kNotPermitted;
  return kWouldAskUser;
}

int StandInAppleEvents::askToAutomate(const std::string& bundleID, const std::string& eventClass,
                                      const std::string& eventID) {
  journal_.record("appleEvents", "ask", {{"target", bundleID}, {"class", eventClass}, {"id", eventID}});
  return permissionToAutomate(bundleID, eventClass, eventID);
}

bool StandInAppleEvents::send(const std::string& bundleID, const std::string& eventClass, const std::string& eventID,
                              double timeoutSeconds) {
  JSON failing = mac_.section(kSection).value("failing", JSON::array());
  bool sent = !(failing.is_array() && std::find(failing.begin(), failing.end(), bundleID) != failing.end());
  journal_.record("appleEvents", "send",
                  {{"target", bundleID}, {"class", eventClass}, {"id", eventID}, {"timeout", timeoutSeconds}, {"sent", sent}});
  return sent;
}

bool StandInInputEvents::postKey(uint16_t keyCode, bool down, uint64_t flags) {
  journal_.record("inputEvents", down ? "keyDown" : "keyUp", {{"keyCode", keyCode}, {"flags", flags}});
  return true;
}

}  // namespace zidaz
