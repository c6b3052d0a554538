#pragma once

// The Mac's sound output: the system volume and mute through AppleScript's
// standard additions, the output devices and the choice among them through the
// audio hardware, and the hardware media keys as system-defined events. None of
// it keeps state: each call asks the system afresh. Called on main.

#include "base/json.h"
#include "platform/apple_events.h"
#include "platform/audio_system.h"
#include "platform/input_events.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

// The volume is absent when the output device has no volume of its own (or the script failed).
struct VolumeReading {
  std::optional<int> volume;
  bool muted = false;
};

inline constexpr char kReadVolumeScript[] = "set s to get volume settings\nreturn {output volume of s, output muted of s}";

// The special-key numbers of the media keys.
enum class MediaKey : uint16_t { playPause = 16, next = 17, previous = 18 };

// The script's result, or none when it failed; the error is not looked at.
std::optional<ScriptDescriptor> runAppleScript(AppleEvents& events, const std::string& source);
VolumeReading readOutputVolume(AppleEvents& events);
// Clamps to 0-100; the outcome is not looked at (the state report reads the volume again).
void setOutputVolume(AppleEvents& events, int64_t level);
void setOutputMuted(AppleEvents& events, bool muted);

// Every device; an empty list on any error.
std::vector<AudioObjectID> audioDevices(const AudioSystem& audio);
// Up to ten output devices, each {"id", "name", "current"}.
JSON outputDevices(const AudioSystem& audio);
// Makes an output device the default output and the system output; false when it is not an
// output device or the default output could not be set.
bool setDefaultOutput(AudioSystem& audio, AudioObjectID device);
// Whether the device has a settable output volume (element 0, else element 1).
bool hasOwnVolume(const AudioSystem& audio, AudioObjectID device);

// Posts the key's down and up events.
void postMediaKey(InputEvents& events, MediaKey key);

}  // namespace zidaz
