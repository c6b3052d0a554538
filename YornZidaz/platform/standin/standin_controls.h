#pragma once

// The stand-in's Accessibility trust, Apple events and synthetic input events.

#include "platform/accessibility.h"
#include "platform/apple_events.h"
#include "platform/input_events.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_mac.h"

namespace zidaz {

// "accessibility": {"trusted": Bool} (false when absent).
class StandInAccessibility final : public Accessibility {
 public:
  static constexpr char kSection[] = "accessibility";
  static JSON defaultSection() { return {{"trusted", false}}; }

  explicit StandInAccessibility(StandInMac& mac) : mac_(mac) {}
  bool isTrusted() const override;

 private:
  StandInMac& mac_;
};

// "appleEvents": {"consent": {bundle id: "granted" | "asks" | "refused"}, "failing": [bundle ids]}.
// A bundle id without an entry asks. Every event sent goes to the journal
// (service "appleEvents"); nothing is carried out. A question that may ask the
// user is recorded too (effect "ask") and answered from "consent" as it stands:
// the stand-in shows no prompt, so "asks" stays the answer.
class StandInAppleEvents final : public AppleEvents {
 public:
  static constexpr char kSection[] = "appleEvents";
  static JSON defaultSection() { return {{"consent", JSON::object()}, {"failing", JSON::array()}}; }

  StandInAppleEvents(StandInMac& mac, Journal& journal) : mac_(mac), journal_(journal) {}
  int permissionToAutomate(const std::string& bundleID, const std::string& eventClass,
                           const std::string& eventID) override;
  int askToAutomate(const std::string& bundleID, const std::string& eventClass,
                    const std::string& eventID) override;
  bool send(const std::string& bundleID, const std::string& eventClass, const std::string& eventID,
            double timeoutSeconds) override;

 private:
  StandInMac& mac_;
  Journal& journal_;
};

// Every key event goes to the journal (service "inputEvents").
class StandInInputEvents final : public InputEvents {
 public:
  explicit StandInInputEvents(Journal& journal) : journal_(journal) {}
  bool postKey(uint16_t keyCode, bool down, uint64_t flags) override;

 private:
  Journal& journal_;
};

}  // namespace zidaz
