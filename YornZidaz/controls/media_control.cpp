#include "controls/media_control.h"

#include "base/text.h"
#include "controls/running_apps.h"
#include "platform/accessibility.h"
#include "platform/apple_events.h"
#include "platform/audio_system.h"
#include "platform/input_events.h"
#include "platform/process_table.h"

#include <algorithm>
#include <array>

namespace zidaz {

namespace {

constexpr const char* kBrowsers[] = {"com.apple.Safari",        "com.google.Chrome",          "com.brave.Browser",
                                     "com.microsoft.edgemac",   "org.mozilla.firefox",        "company.thebrowser.Browser",
                                     "com.operasoftware.Opera", "com.vivaldi.Vivaldi"};

constexpr uint16_t kKeyF = 3, kKeyL = 37, kKeyJ = 38, kKeyLeft = 123, kKeyRight = 124;
constexpr uint64_t kControlCommand = 0x140000;
constexpr double kTitleTimeout = 0.25;
constexpr size_t kTitleLength = 90;

std::optional<RunningApplication> findApp(const std::vector<RunningApplication>& apps, int32_t pid) {
  for (const RunningApplication& app : apps)
    if (app.pid == pid) return app;
  return std::nullopt;
}

std::optional<RunningApplication> owningAppAmong(const std::vector<RunningApplication>& regular,
                                                 const ProcessTable& processes, int32_t pid) {
  for (int step = 0; step < 8; ++step) {
    if (auto app = findApp(regular, pid)) return app;
    auto parent = processes.parent(pid);
    if (!parent || *parent < 2) return std::nullopt;
    pid = *parent;
  }
  return std::nullopt;
}

std::string displayName(const RunningApplication& app) {
  return app.name && !app.name->empty() ? *app.name : "App";
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<RunningApplication> mediaTarget(const Platform& platform, std::optional<int32_t> pid) {
  if (pid)
    if (auto app = findApp(platform.workspace.runningApplications(), *pid)) return app;
  auto playing = appsPlayingAudio(platform);
  if (!playing.empty()) return playing.front();
  for (const RunningApplication& app : platform.workspace.runningApplications())
    if (app.active && isBrowser(app)) return app;
  return std::nullopt;
}

constexpr char kNothingPlaying[] = "Nothing is playing. Start the video on the Mac first.";

void pressKey(InputEvents& events, uint16_t key, uint64_t flags) {
  events.postKey(key, true, flags);
  events.postKey(key, false, flags);
}

}  // namespace

std::optional<RunningApplication> owningApp(const Platform& platform, int32_t pid) {
  return owningAppAmong(regularApps(platform.workspace), platform.processes, pid);
}

std::vector<RunningApplication> appsPlayingAudio(const Platform& platform) {
  std::vector<RunningApplication> playing;
  auto processes = platform.audio.processes();
  if (!processes.value) return playing;
  const std::vector<RunningApplication> regular = regularApps(platform.workspace);
  const int32_t own = platform.processes.ownProcessID();
  for (AudioObjectID process : *processes.value) {
    auto running = platform.audio.isRunningOutput(process);
    auto pid = platform.audio.processID(process);
    if (!running.value || !*running.value || !pid.value || *pid.value <= 0) continue;
    auto app = owningAppAmong(regular, platform.processes, *pid.value);
    if (!app || app->pid == own) continue;
    if (std::any_of(playing.begin(), playing.end(), [&](const auto& listed) { return listed.pid == app->pid; })) continue;
    playing.push_back(std::move(*app));
  }
  return playing;
}

std::optional<std::string> playingTitle(const Platform& platform, const RunningApplication& app) {
  const Accessibility& accessibility = platform.accessibility;
  if (!accessibility.isTrusted()) return std::nullopt;
  const AXElement element = accessibility.applicationElement(app.pid, kTitleTimeout);
  std::optional<AXValue> window = accessibility.attribute(element, "AXFocusedWindow");
  if (!window || !std::holds_alternative<AXElement>(*window)) window = accessibility.attribute(element, "AXMainWindow");
  if (!window || !std::holds_alternative<AXElement>(*window)) return std::nullopt;
  auto title = accessibility.attribute(std::get<AXElement>(*window), "AXTitle");
  if (!title || !std::holds_alternative<std::string>(*title)) return std::nullopt;
  std::string text = std::get<std::string>(*title);

  std::vector<std::string> suffixes = {" - Audio playing", " \u2013 Audio playing"};
  const std::string name = app.name.value_or("");
  for (const std::string& word : {name, name.substr(0, name.find(' '))}) {
    if (word.empty()) continue;
    for (const char* dash : {" - ", " \u2013 ", " \u2014 "}) suffixes.push_back(dash + word);
  }
  for (bool cut = true; cut;) {
    cut = false;
    for (const std::string& suffix : suffixes)
      if (endsWith(text, suffix)) {
        text.resize(text.size() - suffix.size());
        cut = true;
      }
  }
  text = trimUnicodeWhitespace(text);
  if (text.empty() || text == name) return std::nullopt;
  if (characterCount(text) > kTitleLength) text = characterPrefix(text, kTitleLength) + "\u2026";
  return text;
}

JSON nowPlaying(const Platform& platform) {
  JSON list = JSON::array();
  for (const RunningApplication& app : appsPlayingAudio(platform)) {
    JSON entry = {{"pid", app.pid}, {"name", displayName(app)}};
    if (auto title = playingTitle(platform, app)) entry["title"] = *title;
    list.push_back(std::move(entry));
  }
  return list;
}

bool isBrowser(const RunningApplication& app) {
  if (!app.bundleID) return false;
  return std::any_of(std::begin(kBrowsers), std::end(kBrowsers), [&](std::string_view browser) {
    const std::string_view id = *app.bundleID;
    return id == browser || (id.starts_with(browser) && id.size() > browser.size() && id[browser.size()] == '.');
  });
}

void toggleMediaFullScreen(const MediaContext& context, std::optional<int32_t> pid, MediaReply reply) {
  auto target = mediaTarget(context.platform, pid);
  if (!target) return reply(kNothingPlaying);
  context.platform.workspace.activate(target->pid, false);
  const uint64_t flags = isBrowser(*target) ? 0 : kControlCommand;
  context.main.asyncAfter(0.45, [&events = context.platform.inputEvents, flags, reply = std::move(reply)] {
    pressKey(events, kKeyF, flags);
    reply(std::nullopt);
  });
}

void skipMedia(const MediaContext& context, bool forward, std::optional<int32_t> pid, MediaReply reply) {
  Platform& platform = context.platform;
  auto target = mediaTarget(platform, pid);
  if (!target) return reply(kNothingPlaying);
  const auto* script = std::find_if(std::begin(skipScripts), std::end(skipScripts),
                                    [&](const SkipScript& known) { return target->bundleID == known.bundleID; });
  if (script != std::end(skipScripts)) {
    const int permission = platform.appleEvents.permissionToAutomate(*target->bundleID, "****", "****");
    if (permission == AppleEvents::kWouldAskUser) {
      if (context.showMediaSetup) context.showMediaSetup();
      return reply("Skipping in " + target->name.value_or("this app") +
                   " needs one yes on the Mac. Vantrel Zidaz's setup is open there on that step.");
    }
    if (permission == AppleEvents::kPermitted) {
      const std::string source = "tell application id \"" + *target->bundleID + "\" to " +
                                 (forward ? script->forward : script->back);
      // Bounded: a player that does not answer would otherwise hold the main queue for the
      // Apple-event time-out. Running out of time counts as any other failure: the key press.
      ScriptOutcome outcome = platform.appleEvents.runScript(source, kSkipScriptLimit);
      const int* error = std::get_if<int>(&outcome);
      if (!error || *error == AppleEvents::kCannotCompile) return reply(std::nullopt);
      if (*error == AppleEvents::kNotPermitted)
        return reply("Vantrel Zidaz needs permission to control " + target->name.value_or("that app") +
                     ". Allow it in System Settings \u203a Privacy & Security \u203a Automation.");
    }
  }
  bool youTube = false;
  for (const JSON& entry : nowPlaying(platform))
    if (entry["pid"] == target->pid && entry.contains("title"))
      youTube = caseFolded(entry["title"].get<std::string>()).find("youtube") != std::string::npos;
  const uint16_t key = youTube ? (forward ? kKeyL : kKeyJ) : (forward ? kKeyRight : kKeyLeft);
  const bool wasActive = target->active;
  platform.workspace.activate(target->pid, false);
  context.main.asyncAfter(wasActive ? 0.05 : 0.45, [&events = platform.inputEvents, key, reply = std::move(reply)] {
    pressKey(events, key, 0);
    reply(std::nullopt);
  });
}

}  // namespace zidaz
