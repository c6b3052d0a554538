#pragma once

// What plays sound on the Mac, and acting on it: the apps playing audio with
// the titles of what they play, full screen for the playing video, and
// skipping ten seconds by script for the players that understand it, else by
// a key press. Runs on main; the replies follow the key presses, which wait
// on the main queue.

#include "base/dispatch.h"
#include "base/json.h"
#include "controls/running_apps.h"
#include "platform/platform.h"
#include "platform/workspace.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

// The players whose position a script moves: bundle identifier, forward line, back line.
struct SkipScript {
  const char* bundleID;
  const char* forward;
  const char* back;
};
inline constexpr SkipScript skipScripts[] = {
    {"com.apple.Music", "set player position to (player position + 10)", "set player position to (player position - 10)"},
    {"com.apple.TV", "set player position to (player position + 10)", "set player position to (player position - 10)"},
    {"com.spotify.client", "set player position to (player position + 10)", "set player position to (player position - 10)"},
    {"com.apple.QuickTimePlayerX", "tell document 1 to set current time to (current time + 10)",
     "tell document 1 to set current time to (current time - 10)"},
};

// How long a skip script may hold the main queue before the key press is used instead.
inline constexpr double kSkipScriptLimit = 3;

// The regular app the process belongs to: the process itself or one of its first 7 parents.
std::optional<RunningApplication> owningApp(const Platform& platform, int32_t pid);
// The regular apps whose processes play audio, without the agent, each once, in the audio system's order.
std::vector<RunningApplication> appsPlayingAudio(const Platform& platform);
// The same among regular apps already read (regularAppsIn), by reference into them, for a caller
// that reads them for more.
RegularApps appsPlayingAudioAmong(const Platform& platform, const RegularApps& regular);
// One {"pid", "name", "title"?} per app of appsPlayingAudio.
JSON nowPlaying(const Platform& platform);
JSON nowPlayingAmong(const Platform& platform, const RegularApps& regular);
// The title of what the app plays, from its focused window; none without trust.
std::optional<std::string> playingTitle(const Platform& platform, const RunningApplication& app);
bool isBrowser(const RunningApplication& app);

// What a media action needs beyond the platform: the main queue for the waits, and how to open
// the setup at its media step.
struct MediaContext {
  Platform& platform;
  Queue& main;
  std::function<void()> showMediaSetup;
};
// Replies once: an error text for the user, or none (the state follows).
using MediaReply = std::function<void(const std::optional<std::string>& error)>;

void toggleMediaFullScreen(const MediaContext& context, std::optional<int32_t> pid, MediaReply reply);
void skipMedia(const MediaContext& context, bool forward, std::optional<int32_t> pid, MediaReply reply);

}  // namespace zidaz
