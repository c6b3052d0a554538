#include "controls/presentation_notes.h"

#include "base/digits.h"
#include "base/text.h"
#include "controls/media_control.h"
#include "controls/running_apps.h"
#include "platform/accessibility.h"
#include "platform/apple_events.h"

#include <algorithm>
#include <set>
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

std::optional<std::string> textAttribute(const Accessibility& accessibility, const AXElement& element,
                                         const char* name) {
  auto value = accessibility.attribute(element, name);
  if (!value) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&*value)) return *text;
  return std::nullopt;
}

std::vector<AXElement> elementsOf(const Accessibility& accessibility, const AXElement& element, const char* name) {
  auto value = accessibility.attribute(element, name);
  if (!value) return {};
  if (auto* elements = std::get_if<std::vector<AXElement>>(&*value)) return std::move(*elements);
  return {};
}

struct PresenterWalk {
  int elements = 0;
  bool found = false;
  std::set<std::string> classesMet;
  std::optional<std::string> nextLabel;
  std::optional<std::string> header;
  std::vector<std::string> notes;
  std::vector<std::string> next;
};

void staticTextsBelow(const Accessibility& accessibility, const AXElement& element, int depth,
                      std::vector<std::string>& texts) {
  if (depth > 9) return;
  if (textAttribute(accessibility, element, "AXRole") == "AXStaticText")
    if (auto value = textAttribute(accessibility, element, "AXValue")) texts.push_back(*value);
  for (const AXElement& child : elementsOf(accessibility, element, "AXChildren"))
    staticTextsBelow(accessibility, child, depth + 1, texts);
}

std::string joined(const std::vector<std::string>& texts, const std::string& separator) {
  std::string out;
  for (size_t index = 0; index < texts.size(); ++index) out += (index ? separator : "") + texts[index];
  return out;
}

void walkPresenterView(const Accessibility& accessibility, const AXElement& element, int depth, bool insideNotes,
                       bool insideNext, PresenterWalk& walk) {
  if (++walk.elements > kPresenterViewElements || depth > kPresenterViewDepth) return;
  std::vector<std::string> classes;
  if (auto value = accessibility.attribute(element, "AXDOMClassList"))
    if (auto* list = std::get_if<std::vector<std::string>>(&*value)) classes = std::move(*list);
  auto has = [&](const char* name) { return std::find(classes.begin(), classes.end(), name) != classes.end(); };
  // A page repeats the presenter view's parts in hidden copies: only the first of each is read.
  for (const char* part : {kNotesClass, kNextClass, kHeaderClass}) {
    if (!has(part)) continue;
    walk.found = true;
    if (!walk.classesMet.insert(part).second) return;
  }
  insideNotes = insideNotes || has(kNotesClass);
  insideNext = insideNext || has(kNextClass);
  if (has(kNextClass) && !walk.nextLabel) walk.nextLabel = elementText(accessibility, element);
  if (has(kHeaderClass)) {
    walk.header = elementText(accessibility, element);
    if (!walk.header) {
      std::vector<std::string> texts;
      staticTextsBelow(accessibility, element, 0, texts);
      walk.header = joined(texts, " ");
    }
  }
  if (textAttribute(accessibility, element, "AXRole") == "AXStaticText")
    if (auto value = textAttribute(accessibility, element, "AXValue"); value && !trimUnicodeWhitespace(*value).empty()) {
      if (insideNotes) walk.notes.push_back(*value);
      else if (insideNext) walk.next.push_back(*value);
    }
  for (const AXElement& child : elementsOf(accessibility, element, "AXChildren"))
    walkPresenterView(accessibility, child, depth + 1, insideNotes, insideNext, walk);
}

}  // namespace

void AccessibleBrowsers::switchOn(Accessibility& accessibility, int32_t pid) {
  std::lock_guard guard(lock_);
  if (pids_.contains(pid)) return;
  const AXElement app = accessibility.applicationElement(pid, 1.0);
  accessibility.setAttribute(app, "AXManualAccessibility", true);
  accessibility.setAttribute(app, "AXEnhancedUserInterface", true);
  pids_.insert(pid);
  dispatcher_.sleep(kAccessibilitySwitchOnPause);
}

std::optional<std::string> elementText(const Accessibility& accessibility, const AXElement& element) {
  for (const char* name : {"AXValue", "AXTitle", "AXDescription"})
    if (auto text = textAttribute(accessibility, element, name); text && !text->empty()) return text;
  return std::nullopt;
}

std::optional<JSON> readPresenterView(const Accessibility& accessibility, const AXElement& window) {
  PresenterWalk walk;
  walkPresenterView(accessibility, window, 0, false, false, walk);
  if (!walk.found) return std::nullopt;
  JSON part = {{"app", "Google Slides"}, {"deck", true}, {"playing", true}};
  std::vector<int64_t> numbers;
  for (const std::string& run : numericRuns(walk.header.value_or("")))
    if (auto number = parseInteger<int64_t>(run, Sign::refused)) numbers.push_back(*number);
  if (numbers.size() < 2) {
    part["problem"] = "Vantrel Zidaz could not read Google Slides' Presenter view. Back and Next still work.";
    return part;
  }
  const std::string label = caseFolded(trimUnicodeWhitespace(walk.nextLabel.value_or("")));
  std::vector<std::string> titles;
  for (const std::string& text : walk.next)
    if (text != "Next" && caseFolded(trimUnicodeWhitespace(text)) != label) titles.push_back(text);
  part["slide"] = numbers[0];
  part["count"] = numbers[1];
  part["notes"] = trimUnicodeWhitespace(joined(walk.notes, "\n"));
  part["nextTitle"] = characterPrefix(trimUnicodeWhitespace(joined(titles, " ")), 120);
  part["nextNotes"] = "";
  return part;
}

std::optional<JSON> googleSlidesNotes(const Platform& platform, AccessibleBrowsers& browsers) {
  Accessibility& accessibility = platform.accessibility;
  if (!accessibility.isTrusted()) return std::nullopt;
  for (const RunningApplication& app : platform.workspace.runningApplications()) {
    if (app.terminated || !app.bundleID ||
        std::none_of(std::begin(googleSlidesBrowsers), std::end(googleSlidesBrowsers),
                     [&](const char* browser) { return *app.bundleID == browser; }))
      continue;
    for (const AXElement& window : elementsOf(accessibility, accessibility.applicationElement(app.pid, 1.0), "AXWindows")) {
      std::string title = textAttribute(accessibility, window, "AXTitle").value_or("");
      for (size_t at = title.find("Google Chrome"); at != std::string::npos; at = title.find("Google Chrome", at))
        title.erase(at, std::string_view("Google Chrome").size());
      if (title.find("Google") == std::string::npos) continue;
      browsers.switchOn(accessibility, app.pid);
      if (auto part = readPresenterView(accessibility, window)) return part;
    }
  }
  return std::nullopt;
}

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

JSON presentationNotes(const Platform& platform, AccessibleBrowsers& browsers,
                       const std::function<void()>& showMediaSetup) {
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
  // A slide app in front is what the user presents from; otherwise a presenter view in a browser wins.
  if (frontSlideApp == running.end())
    if (auto part = googleSlidesNotes(platform, browsers)) {
      reply.update(*part);
      return reply;
    }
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
