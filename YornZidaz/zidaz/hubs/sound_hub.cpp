#include "zidaz/hubs/sound_hub.h"

#include "controls/soft_volume.h"
#include "controls/sound_output.h"
#include "platform/accessibility.h"
#include "platform/platform.h"

namespace zidaz::sound_hub {

namespace {

ActionOutcome errorOrState(const std::optional<std::string>& problem) {
  return problem ? ActionOutcome::error(400, *problem) : ActionOutcome::state();
}

ActionOutcome mediaKey(const ActionCall& call, MediaKey key) {
  if (!call.hub.platform.accessibility.isTrusted())
    return ActionOutcome::error(400,
                                "Media keys need Accessibility permission. On the Mac, choose Allow keyboard and "
                                "window control in the Vantrel Zidaz menu.");
  postMediaKey(call.hub.platform.inputEvents, key);
  return ActionOutcome::state();
}

}  // namespace

// The device's own volume when it has one; otherwise the software volume.
ActionOutcome volumeSet(const ActionCall& call) {
  if (!call.body.value) return ActionOutcome::error(400, "volume.set needs a value");
  AppleEvents& events = call.hub.platform.appleEvents;
  if (readOutputVolume(events).volume) {
    setOutputVolume(events, *call.body.value);
    return ActionOutcome::state();
  }
  SoftVolume& soft = *call.hub.components.softVolume;
  soft.noteUnreadVolume();
  return errorOrState(soft.setLevel(*call.body.value));
}

// A value sets the mute (any number but 0 mutes); without one it toggles.
ActionOutcome volumeMute(const ActionCall& call) {
  AppleEvents& events = call.hub.platform.appleEvents;
  const VolumeReading reading = readOutputVolume(events);
  if (reading.volume) {
    setOutputMuted(events, call.body.value ? *call.body.value != 0 : !reading.muted);
    return ActionOutcome::state();
  }
  SoftVolume& soft = *call.hub.components.softVolume;
  return errorOrState(soft.setMuted(call.body.value ? *call.body.value != 0 : !soft.muted()));
}

ActionOutcome outputSet(const ActionCall& call) {
  constexpr char kRefusal[] = "The Mac could not switch its sound to that output.";
  auto device = call.body.valueAsDeviceID();
  if (!device || !setDefaultOutput(call.hub.platform.audio, *device)) return ActionOutcome::error(400, kRefusal);
  return ActionOutcome::state();
}

ActionOutcome mediaPlayPause(const ActionCall& call) { return mediaKey(call, MediaKey::playPause); }
ActionOutcome mediaNext(const ActionCall& call) { return mediaKey(call, MediaKey::next); }
ActionOutcome mediaPrevious(const ActionCall& call) { return mediaKey(call, MediaKey::previous); }

void soundKeys(const Hub& hub, JSONObject& report) {
  const VolumeReading reading = readOutputVolume(hub.platform.appleEvents);
  if (reading.volume) {
    report["volume"] = *reading.volume;
    report["muted"] = reading.muted;
    return;
  }
  const SoftVolume& soft = *hub.components.softVolume;
  report["volume"] = soft.level();
  report["muted"] = soft.muted();
  report["volumeSoft"] = true;
}

JSON outputsKey(const Hub& hub) { return outputDevices(hub.platform.audio); }

void trustKeys(const Hub& hub, JSONObject& report) {
  const bool trusted = hub.platform.accessibility.isTrusted();
  report["mediaKeys"] = trusted;
  report["accessibility"] = trusted;
}

}  // namespace zidaz::sound_hub
