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

const RunningApplication* owningAppAmong(const RegularApps& regular, const ProcessTable& processes, int32_t pid) {
  for (int step = 0; step < 8; ++step) {
    for (const RunningApplication* app : regular)
      if (app->pid == pid) return app;
    auto parent = processes.parent(pid);
    if (!parent || *parent < 2) return nullptr;
    pid = *parent;
  }
  return nullptr;
}

std::string displayName(const RunningApplication& app) {
  return app.name && !app.name->empty() ? *app.name : "App";
}

// Whether the text ends with `first` followed by `second`.
bool endsWith(std::string_view text, std::string_view first, std::string_view second) {
  return text.size() >= first.size() + second.size() && text.ends_with(second) &&
         text.substr(text.size() - second.size() - first.size(), first.size()) == first;
}

// The title of what the app plays, from its focused window, when the agent is trusted.
std::optional<std::string> titleOfTrusted(const Accessibility& accessibility, const RunningApplication& app) {
  const AXElement element = accessibility.applicationElement(app.pid, kTitleTimeout);
  std::optional<AXValue> window = accessibility.attribute(element, "AXFocusedWindow");
  if (!window || !std::holds_alternative<AXElement>(*window)) window = accessibility.attribute(element, "AXMainWindow");
  if (!window || !std::holds_alternative<AXElement>(*window)) return std::nullopt;
  auto title = accessibility.attribute(std::get<AXElement>(*window), "AXTitle");
  if (!title || !std::holds_alternative<std::string>(*title)) return std::nullopt;
  std::string text = std::get<std::string>(std::move(*title));

  // The suffixes cut off, in order, each a dash and a word: the two "Audio playing" marks, then
  // the three dashes before the app's name and before its first word. Read for every state
  // reply, so they are views, not texts made each time.
  constexpr std::string_view kAudioPlaying = "Audio playing";
  const std::string_view name = app.name ? std::string_view(*app.name) : std::string_view();
  std::array<std::pair<std::string_view, std::string_view>, 8> suffixes;
  size_t count = 0;
  suffixes[count++] = {" - ", kAudioPlaying};
  suffixes[count++] = {" \u2013 ", kAudioPlaying};
  for (const std::string_view word : {name, name.substr(0, name.find(' '))}) {
    if (word.empty()) continue;
    for (const std::string_view dash : {" - ", " \u2013 ", " \u2014 "}) suffixes[count++] = {dash, word};
  }
  for (bool cut = true; cut;) {
    cut = false;
    for (size_t index = 0; index < count; ++index) {
      const auto& [dash, word] = suffixes[index];
      if (!endsWith(text, dash, word)) continue;
      text.resize(text.size() - dash.size() - word.size());
      cut = true;
    }
  }
  text = trimUnicodeWhitespace(text);
  if (text.empty() || text == name) return std::nullopt;
  // A character is at least one byte, so a text of at most that many bytes is never counted.
  if (text.size() > kTitleLength && characterCount(text) > kTitleLength)
    text = characterPrefix(text, kTitleLength) + "\u2026";
  return text;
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
  const auto running = platform.workspace.sharedRunningApplications();
  if (const RunningApplication* app = owningAppAmong(regularAppsIn(*running), platform.processes, pid)) return *app;
  return std::nullopt;
}

std::vector<RunningApplication> appsPlayingAudio(const Platform& platform) {
  const auto running = platform.workspace.sharedRunningApplications();
  std::vector<RunningApplication> playing;
  for (const RunningApplication* app : appsPlayingAudioAmong(platform, regularAppsIn(*running)))
    playing.push_back(*app);
  return playing;
}

RegularApps appsPlayingAudioAmong(const Platform& platform, const RegularApps& regular) {
  RegularApps playing;
  auto processes = platform.audio.processes();
  if (!processes.value || processes.value->empty()) return playing;
  const int32_t own = platform.processes.ownProcessID();
  for (AudioObjectID process : *processes.value) {
    auto running = platform.audio.isRunningOutput(process);
    auto pid = platform.audio.processID(process);
    if (!running.value || !*running.value || !pid.value || *pid.value <= 0) continue;
    const RunningApplication* app = owningAppAmong(regular, platform.processes, *pid.value);
    if (!app || app->pid == own) continue;
    if (std::any_of(playing.begin(), playing.end(), [&](const auto* listed) { return listed->pid == app->pid; })) continue;
    playing.push_back(app);
  }
  return playing;
}

std::optional<std::string> playingTitle(const Platform& platform, const RunningApplication& app) {
  const Accessibility& accessibility = platform.accessibility;
  if (!accessibility.isTrusted()) return std::nullopt;
  return titleOfTrusted(accessibility, app);
}

JSON nowPlaying(const Platform& platform) {
  const auto running = platform.workspace.sharedRunningApplications();
  return nowPlayingAmong(platform, regularAppsIn(*running));
}

JSON nowPlayingAmong(const Platform& platform, const RegularApps& regular) {
  JSON list = JSON::array();
  const RegularApps playing = appsPlayingAudioAmong(platform, regular);
  if (playing.empty()) return list;
  // Built for every state reply: trust is asked once for all the titles, and each entry is
  // filled in place.
  const bool trusted = platform.accessibility.isTrusted();
  list.get_ref<JSON::array_t&>().reserve(playing.size());
  for (const RunningApplication* app : playing) {
    JSON& entry = list.emplace_back(JSON::object());
    entry["pid"] = app->pid;
    entry["name"] = displayName(*app);
    if (!trusted) continue;
    if (auto title = titleOfTrusted(platform.accessibility, *app)) entry["title"] = std::move(*title);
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
