#pragma once

// The stand-in's Apple events with AppleScript, synthetic input events and the
// macOS version. Accessibility and the window server: standin_windows.h.

#include "platform/apple_events.h"
#include "platform/input_events.h"
#include "platform/system_version.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_mac.h"

namespace zidaz {

// "appleEvents": {"consent": {bundle id: "granted" | "asks" | "refused"}, "failing": [bundle ids],
// "scriptErrors": {"volume": error number}}. A bundle id without an entry asks.
// Every event sent and every script run goes to the journal (service
// "appleEvents"); nothing is carried out. A question that may ask the user is
// recorded too (effect "ask") and answered from "consent" as it stands: the
// stand-in shows no prompt, so "asks" stays the answer.
//
// AppleScript: the three volume texts of the standard additions are answered
// from the "audio" section's default output device (its "volume" and "muted");
// "scriptErrors.volume" makes them fail with that number. Any other text fails
// to compile (-2740), so a text that drifts from the known ones shows.
//
// "players": {bundle id: {"position"}}: "tell application id \"<id>\" to " with a
// skip line moves that player's position by 10 s (never below 0); a player not
// listed does not compile. "scriptErrors": {bundle id: a number (the script
// fails with it), "compile" or "hang" (it fails at its time limit, -1712)}.
// "presentations": {bundle id: {"playing", "slide", "count", "notes",
// "nextTitle", "nextNotes"} (joined by character id 30), {"answer": text} (given
// as it is) or null (no document: "")} answers a slide app's notes script
// (starting "set sep to character id 30" and ending in its return line and
// "end tell"); a bundle not listed fails with -600.
class StandInAppleEvents final : public AppleEvents {
 public:
  static constexpr char kSection[] = "appleEvents";
  static constexpr int kCompileError = -2740;
  static JSON defaultSection() {
    return {{"consent", {{"com.apple.loginwindow", "granted"}, {"com.apple.finder", "granted"}}},
            {"failing", JSON::array()}};
  }

  StandInAppleEvents(StandInMac& mac, Journal& journal) : mac_(mac), journal_(journal) {}
  int permissionToAutomate(const std::string& bundleID, const std::string& eventClass,
                           const std::string& eventID) override;
  int askToAutomate(const std::string& bundleID, const std::string& eventClass,
                    const std::string& eventID) override;
  bool send(const std::string& bundleID, const std::string& eventClass, const std::string& eventID,
            double timeoutSeconds) override;
  ScriptOutcome runScript(const std::string& source, std::optional<double> timeoutSeconds) override;

 private:
  // What answer() gives for a script that never finishes.
  static constexpr int kHangs = INT32_MIN;
  ScriptOutcome answer(const std::string& source);
  ScriptOutcome answerPlayer(const std::string& source);
  ScriptOutcome answerPresentation(const std::string& source);
  static constexpr int kAppNotRunning = -600;

  StandInMac& mac_;
  Journal& journal_;
};

// A script's descriptor as the journal shows it: {"type", "value"?} or {"type": "list", "items"}.
JSON scriptDescriptorJSON(const ScriptDescriptor& descriptor);

// Every key event goes to the journal (service "inputEvents").
class StandInInputEvents final : public InputEvents {
 public:
  explicit StandInInputEvents(Journal& journal) : journal_(journal) {}
  bool postKey(uint16_t keyCode, bool down, uint64_t flags) override;
  bool postSystemDefined(int16_t subtype, uint64_t flags, int64_t data1, int64_t data2) override;

 private:
  Journal& journal_;
};

// The description's "systemVersion" ("14.5", "14.2.1"); none when it is missing or not a version.
class StandInSystemVersion final : public SystemVersion {
 public:
  explicit StandInSystemVersion(StandInMac& mac) : mac_(mac) {}
  std::optional<OSVersion> version() const override;

 private:
  StandInMac& mac_;
};

}  // namespace zidaz
