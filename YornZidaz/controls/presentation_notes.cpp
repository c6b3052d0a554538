#include "controls/presentation_notes.h"

#include "base/digits.h"
#include "base/text.h"
#include "controls/media_control.h"
#include "controls/running_apps.h"
#include "platform/accessibility.h"
#include "platform/apple_events.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace zidaz {

namespace {

constexpr char kFieldSeparator = '\x1e';

const std::string kReturnLine = "return pl & sep & (n as text) & sep & (c as text) & sep & nt & sep & tt & sep & nx";

std::string tellApp(const char* bundleID) { return std::string("tell application id \"") + bundleID + "\""; }

std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(kFieldSeparator); at != std::string::npos; at = text.find(kFieldSeparator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

void readDeck(JSON& reply, const std::string& answer, const std::string& appName) {
  const std::vector<std::string> parts = fields(answer);
  std::optional<int64_t> slide, count;
  if (parts.size() >= 6) {
    slide = parseInteger<int64_t>(parts[1]);
    count = parseInteger<int64_t>(parts[2]);
  }
  if (!slide || !count) {
    reply["deck"] = false;
    reply["problem"] = "Open a presentation in " + appName + " to see its notes here.";
    return;
  }
  reply["deck"] = true;
  reply["playing"] = parts[0] == "1";
  reply["slide"] = *slide;
  reply["count"] = *count;
  reply["notes"] = trimUnicodeWhitespace(parts[3]);
  reply["nextTitle"] = trimUnicodeWhitespace(parts[4]);
  reply["nextNotes"] = trimUnicodeWhitespace(parts[5]);
}

}  // namespace

const std::string& keynoteNotesScript() {
  static const std::string script = "set sep to character id 30\n" + tellApp("com.apple.iWork.Keynote") +
                                    "\n"
                                    "if not (exists front document) then return \"\"\n"
                                    "set pl to \"0\"\n"
                                    "try\n"
                                    "if playing is true then set pl to \"1\"\n"
                                    "end try\n"
                                    "set d to front document\n"
                                    "set s to current slide of d\n"
                                    "set n to slide number of s\n"
                                    "set c to count of (slides of d whose skipped is false)\n"
                                    "set nt to \"\"\n"
                                    "try\n"
                                    "set nt to presenter notes of s as text\n"
                                    "end try\n"
                                    "set tt to \"\"\n"
                                    "set nx to \"\"\n"
                                    "if n < c then\n"
                                    "set ns to item (n + 1) of (slides of d whose skipped is false)\n"
                                    "try\n"
                                    "set nx to presenter notes of ns as text\n"
                                    "end try\n"
                                    "try\n"
                                    "set tt to object text of default title item of ns as text\n"
                                    "end try\n"
                                    "end if\n" +
                                    kReturnLine + "\nend tell";
  return script;
}

const std::string& powerPointNotesScript() {
  static const std::string notes = "content of text range of text frame of place holder 2 of notes page of ";
  static const std::string script = "set sep to character id 30\n" + tellApp("com.microsoft.Powerpoint") +
                                    "\n"
                                    "if (count of presentations) is 0 then return \"\"\n"
                                    "set pl to \"0\"\n"
                                    "if (count of slide show windows) > 0 then\n"
                                    "set pl to \"1\"\n"
                                    "set s to slide of slide show view of slide show window 1\n"
                                    "set p to presentation of slide show window 1\n"
                                    "else\n"
                                    "set s to slide of view of active window\n"
                                    "set p to active presentation\n"
                                    "end if\n"
                                    "set n to slide index of s\n"
                                    "set c to count of slides of p\n"
                                    "set nt to \"\"\n"
                                    "try\n"
                                    "set nt to " + notes + "s\n"
                                    "end try\n"
                                    "set tt to \"\"\n"
                                    "set nx to \"\"\n"
                                    "if n < c then\n"
                                    "set ns to slide (n + 1) of p\n"
                                    "try\n"
                                    "set nx to " + notes + "ns\n"
                                    "end try\n"
                                    "try\n"
                                    "set tt to content of text range of text frame of place holder 1 of ns\n"
                                    "end try\n"
                                    "end if\n" +
                                    kReturnLine + "\nend tell";
  return script;
}

bool frontShowsGoogleSlides(const Platform& platform) {
  if (!platform.accessibility.isTrusted()) return false;
  for (const RunningApplication& app : platform.workspace.runningApplications()) {
    if (!app.active) continue;
    if (!isBrowser(app)) return false;
    auto window = platform.accessibility.attribute(platform.accessibility.applicationElement(app.pid, 1.0), "AXFocusedWindow");
    if (!window || !std::holds_alternative<AXElement>(*window)) return false;
    auto title = platform.accessibility.attribute(std::get<AXElement>(*window), "AXTitle");
    return title && std::holds_alternative<std::string>(*title) &&
           std::get<std::string>(*title).find("Google Slides") != std::string::npos;
  }
  return false;
}

JSON presentationNotes(const Platform& platform, const std::function<void()>& showMediaSetup) {
  const std::vector<RunningApplication> apps = platform.workspace.runningApplications();
  std::vector<const PresentationApp*> running;
  for (const PresentationApp& slideApp : presentationApps)
    if (std::any_of(apps.begin(), apps.end(), [&](const auto& app) { return app.bundleID == slideApp.bundleID; }))
      running.push_back(&slideApp);
  const auto front = std::find_if(apps.begin(), apps.end(), [](const auto& app) { return app.active; });

  JSON reply = {{"ok", true}, {"running", JSON::array()}, {"googleSlides", frontShowsGoogleSlides(platform)},
                {"front", front == apps.end() ? "" : front->name.value_or("")}};
  for (const PresentationApp* app : running) reply["running"].push_back(app->name);
  const auto frontSlideApp = std::find_if(running.begin(), running.end(), [&](const PresentationApp* app) {
    return front != apps.end() && front->bundleID == app->bundleID;
  });
  // Known debt: a browser's Google Slides presenter view is not read yet; only the slide apps are.
  if (running.empty()) {
    reply["app"] = nullptr;
    return reply;
  }
  const PresentationApp& target = frontSlideApp != running.end() ? **frontSlideApp : *running.front();
  reply["app"] = target.name;
  const int permission = platform.appleEvents.permissionToAutomate(target.bundleID, "****", "****");
  if (permission == AppleEvents::kPermitted) {
    const bool keynote = std::string_view(target.bundleID) == presentationApps[0].bundleID;
    ScriptOutcome outcome = platform.appleEvents.runScript(keynote ? keynoteNotesScript() : powerPointNotesScript());
    std::string answer;
    if (const auto* result = std::get_if<ScriptDescriptor>(&outcome))
      if (const auto* text = std::get_if<std::string>(&result->value)) answer = *text;
    readDeck(reply, answer, target.name);
  } else if (permission == AppleEvents::kWouldAskUser) {
    if (showMediaSetup) showMediaSetup();
    reply["problem"] = std::string("Reading notes from ") + target.name +
                       " needs one yes on the Mac. Vantrel Zidaz's setup is open there on that step.";
  } else {
    reply["problem"] = std::string("Vantrel Zidaz may not read ") + target.name +
                       ". Allow it in System Settings \u203a Privacy & Security \u203a Automation.";
  }
  return reply;
}

}  // namespace zidaz
