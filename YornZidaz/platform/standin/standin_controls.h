#pragma once

// The stand-in's Apple events with AppleScript, synthetic input events and the
// macOS version. Accessibility and the window server: standin_windows.h.

#include "platform/apple_events.h"
#include "platform/input_events.h"
#include "platform/system_version.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_claude_desktop.h"
#include "platform/standin/standin_mac.h"

namespace zidaz {

// "appleEvents": {"consent": {bundle id: "granted" | "asks" | "refused"}, "failing": [bundle ids],
// "scriptErrors": {"volume": error number}, "onAsk": {bundle id: "granted" | "refused"}}. A bundle
// id without an entry asks. Every event sent and every script run goes to the journal (service
// "appleEvents"); nothing is carried out. A question that may ask the user is
// recorded too (effect "askConsent" {"target", "answer"}): where consent still
// asks, "onAsk" is what the user answers the prompt, and it becomes the
// bundle's "consent"; without an "onAsk" entry the stand-in shows no prompt, so
// "asks" stays the answer.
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
  // Consent given to the loginwindow, the Finder, Music and Keynote; Music's player and Keynote's
  // 12-slide deck, not playing, at its fourth slide.
  static JSON defaultSection() {
    return JSON::parse(R"({"consent": {"com.apple.loginwindow": "granted", "com.apple.finder": "granted",
                                       "com.apple.Music": "granted", "com.apple.iWork.Keynote": "granted"},
      "failing": [],
      "players": {"com.apple.Music": {"position": 42}},
      "presentations": {"com.apple.iWork.Keynote": {"playing": false, "slide": 4, "count": 12,
        "notes": "Revenue grew in every region; pause for questions.", "nextTitle": "Next Year",
        "nextNotes": "Three goals, one slide each."}}})");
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

// "inputEvents": {"pointer": {"x", "y"} (global coordinates; (0, 0) when missing), "failing": Bool}.
// Every event posted goes to the journal (service "inputEvents"); a mouse event moves "pointer" to
// its point. While "failing" is true no event can be made: nothing is posted or recorded, and the
// pointer location cannot be read. Key events also go to the stand-in Claude desktop app.
class StandInInputEvents final : public InputEvents {
 public:
  static constexpr char kSection[] = "inputEvents";
  // The pointer in the middle of the built-in Mac's main display.
  static JSON defaultSection() { return {{"pointer", {{"x", 756}, {"y", 491}}}, {"failing", false}}; }

  StandInInputEvents(StandInMac& mac, Journal& journal, StandInClaudeDesktop* claudeDesktop = nullptr)
      : mac_(mac), journal_(journal), claudeDesktop_(claudeDesktop) {}
  bool postKey(uint16_t keyCode, bool down, uint64_t flags) override;
  bool postKey(uint16_t keyCode, bool down, uint64_t flags, std::u16string_view text) override;
  bool postSystemDefined(int16_t subtype, uint64_t flags, int64_t data1, int64_t data2) override;
  bool postMouse(const MouseEvent& event) override;
  bool postScroll(const ScrollEvent& event) override;
  std::optional<InputPoint> pointerLocation() const override;

 private:
  bool failing() const;

  StandInMac& mac_;
  Journal& journal_;
  StandInClaudeDesktop* claudeDesktop_;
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
