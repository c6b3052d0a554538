#pragma once

// The stand-in's Accessibility trust, Apple events with AppleScript, synthetic
// input events, privacy permissions and the macOS version.

#include "platform/accessibility.h"
#include "platform/apple_events.h"
#include "platform/input_events.h"
#include "platform/privacy.h"
#include "platform/system_version.h"
#include "platform/window_server.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_claude_desktop.h"
#include "platform/standin/standin_mac.h"

namespace zidaz {

// "accessibility": {"trusted": Bool} (false when absent).
//
// The elements come from the model: an application's element is there while
// "workspace.running" lists its pid (not terminated); its "AXHidden" is the
// entry's "hidden", its "AXTitle" the entry's "name", and its "AXWindows" the
// "windowServer.windows" of that pid in their order (the first is also
// "AXFocusedWindow" and "AXMainWindow"). A window's "AXRole" is "AXWindow",
// "AXSubrole" its "subrole" ("AXStandardWindow" when absent), "AXTitle" its
// "title", "AXMinimized" its "minimized" (false); its "AXChildren" are a sheet
// ("AXRole" "AXSheet") when "sheet" is true, then its "children", each with
// "AXRole", "AXValue", "AXTitle", "AXDescription" and "AXChildren" from "role",
// "value", "title", "description" and "children". Nothing reads without trust.
// Every set goes to the journal (service "accessibility", effect "set");
// "AXMinimized" of a window changes the model.
class StandInAccessibility final : public Accessibility {
 public:
  static constexpr char kSection[] = "accessibility";
  static JSON defaultSection() { return {{"trusted", true}}; }

  StandInAccessibility(StandInMac& mac, Journal& journal) : mac_(mac), journal_(journal) {}
  bool isTrusted() const override;
  std::optional<AXValue> attribute(const AXElement& element, const std::string& name) const override;
  int setAttribute(const AXElement& element, const std::string& name, const AXValue& value) override;

 private:
  StandInMac& mac_;
  Journal& journal_;
};

// "windowServer": {"session": the session dictionary (none when missing or not an object),
// "windows": the windows, which the Accessibility elements read}.
class StandInWindowServer final : public WindowServer {
 public:
  static constexpr char kSection[] = "windowServer";
  static JSON defaultSection() { return {{"session", JSON::object()}, {"windows", JSON::array()}}; }

  explicit StandInWindowServer(StandInMac& mac) : mac_(mac) {}
  std::optional<JSON> sessionDictionary() const override;

 private:
  StandInMac& mac_;
};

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

// Every key event goes to the journal (service "inputEvents"), and to the stand-in Claude desktop app.
class StandInInputEvents final : public InputEvents {
 public:
  explicit StandInInputEvents(Journal& journal, StandInClaudeDesktop* claudeDesktop = nullptr)
      : journal_(journal), claudeDesktop_(claudeDesktop) {}
  bool postKey(uint16_t keyCode, bool down, uint64_t flags) override;
  bool postSystemDefined(int16_t subtype, uint64_t flags, int64_t data1, int64_t data2) override;

 private:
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
