#include "controls/sound_output.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zidaz {

std::optional<ScriptDescriptor> runAppleScript(AppleEvents& events, const std::string& source) {
  ScriptOutcome outcome = events.runScript(source);
  if (auto* result = std::get_if<ScriptDescriptor>(&outcome)) return std::move(*result);
  return std::nullopt;
}

VolumeReading readOutputVolume(AppleEvents& events) {
  auto result = runAppleScript(events, kReadVolumeScript);
  if (!result || result->items.size() < 2) return {};
  VolumeReading reading;
  if (const bool* muted = std::get_if<bool>(&result->items[1].value)) reading.muted = *muted;
  const ScriptDescriptor& volume = result->items[0];
  if (const int32_t* number = std::get_if<int32_t>(&volume.value); number && volume.type == "long") {
    reading.volume = *number;
  } else if (const double* real = std::get_if<double>(&volume.value); real && volume.type == "doub") {
    // The descriptor coerced to a 32-bit integer, as AppleScript rounds it.
    double rounded = std::round(*real);
    if (std::isfinite(rounded))
      reading.volume = static_cast<int>(std::clamp(rounded, double(std::numeric_limits<int32_t>::min()),
                                                   double(std::numeric_limits<int32_t>::max())));
  }
  return reading;
}

void setOutputVolume(AppleEvents& events, int64_t level) {
  runAppleScript(events, "set volume output volume " + std::to_string(std::clamp<int64_t>(level, 0, 100)));
}

void setOutputMuted(AppleEvents& events, bool muted) {
  runAppleScript(events, std::string("set volume output muted ") + (muted ? "true" : "false"));
}

std::vector<AudioObjectID> audioDevices(const AudioSystem& audio) {
  auto devices = audio.devices();
  return devices.value ? std::move(*devices.value) : std::vector<AudioObjectID>();
}

namespace {

bool isOutputDevice(const AudioSystem& audio, AudioObjectID device) {
  auto streams = audio.outputStreamCount(device);
  return streams.value && *streams.value > 0;
}

}  // namespace

JSON outputDevices(const AudioSystem& audio) {
  constexpr size_t kMaxListed = 10;
  const AudioObjectID current = audio.defaultOutput().value.value_or(0);
  std::vector<AudioObjectID> outputs;
  for (AudioObjectID device : audioDevices(audio)) {
    if (outputs.size() == kMaxListed) break;
    if (isOutputDevice(audio, device)) outputs.push_back(device);
  }
  // A device without a name is skipped, not replaced by an eleventh.
  JSON list = JSON::array();
  for (AudioObjectID device : outputs) {
    auto name = audio.name(device);
    if (!name.value || name.value->empty()) continue;
    list.push_back({{"id", device}, {"name", *name.value}, {"current", device == current}});
  }
  return list;
}

bool setDefaultOutput(AudioSystem& audio, AudioObjectID device) {
  auto devices = audioDevices(audio);
  if (std::find(devices.begin(), devices.end(), device) == devices.end()) return false;
  if (!isOutputDevice(audio, device)) return false;
  if (audio.setDefaultOutput(device) != 0) return false;
  // Alerts and sound effects follow; whether they could is not looked at.
  audio.setSystemOutput(device);
  return true;
}

bool hasOwnVolume(const AudioSystem& audio, AudioObjectID device) {
  for (uint32_t element : {0u, 1u}) {
    auto settable = audio.isVolumeSettable(device, element);
    if (settable.value && *settable.value) return true;
  }
  return false;
}

void postMediaKey(InputEvents& events, MediaKey key) {
  constexpr int16_t kMediaKeySubtype = 8;
  for (int64_t flags : {0xa00, 0xb00}) {
    const int64_t data1 = (int64_t(static_cast<uint16_t>(key)) << 16) | flags;
    events.postSystemDefined(kMediaKeySubtype, static_cast<uint64_t>(flags), data1, -1);
  }
}

}  // namespace zidaz
