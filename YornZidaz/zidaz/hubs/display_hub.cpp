#include "zidaz/hubs/display_hub.h"

#include "controls/brightness.h"
#include "controls/display_list.h"
#include "platform/platform.h"

#include <algorithm>

namespace zidaz::display_hub {

namespace {

// A display change shows once the window server has settled; the gamma tables it reset get their dimming back then.
ActionOutcome settledChange(const ActionCall& call, bool changed, const char* refusal) {
  if (!changed) return ActionOutcome::error(400, refusal);
  ActionOutcome outcome = ActionOutcome::state();
  outcome.beforeState = [&brightness = *call.hub.components.displays] { brightness.reapplyDimming(); };
  return outcome;
}

ActionOutcome needsDisplay(const ActionCall& call) {
  return ActionOutcome::error(400, call.body.id + " needs a display");
}

}  // namespace

ActionOutcome brightnessSet(const ActionCall& call) {
  if (!call.body.value || !call.body.display) return ActionOutcome::error(400, "brightness.set needs a value and a display");
  // A percent far outside 0-100 is clamped there; it must not wrap on the way.
  const int percent = static_cast<int>(std::clamp<int64_t>(*call.body.value, -1, 101));
  if (!call.hub.components.displays->setBrightness(*call.body.display, percent))
    return ActionOutcome::error(400, "This display did not accept a brightness change.");
  return ActionOutcome::state();
}

ActionOutcome displayMirror(const ActionCall& call) {
  DisplaySystem& displays = call.hub.platform.displays;
  const bool on = call.body.value ? *call.body.value != 0 : !isMirroring(displays);
  return settledChange(call, setMirroring(displays, on), "Mirroring needs a second screen.");
}

ActionOutcome displayMain(const ActionCall& call) {
  if (!call.body.display) return needsDisplay(call);
  return settledChange(call, makeMainDisplay(call.hub.platform.displays, *call.body.display),
                       "Could not change the main screen. Turn mirroring off first.");
}

ActionOutcome displayArrange(const ActionCall& call) {
  if (!call.body.display) return needsDisplay(call);
  const auto& side = call.body.side;
  if (!side || std::find(displaySides.begin(), displaySides.end(), *side) == displaySides.end())
    return ActionOutcome::error(400, "display.arrange needs a side: left, right, above or below");
  return settledChange(call, placeDisplay(call.hub.platform.displays, *call.body.display, *side),
                       "Could not move that screen. The main screen stays put, and mirroring must be off.");
}

JSON mirroringKey(const Hub& hub) { return isMirroring(hub.platform.displays); }

JSON displaysKey(const Hub& hub) {
  JSON list = JSON::array();
  for (const DisplayInfo& info : displayList(hub.platform.displays, *hub.components.displays))
    list.push_back(info.json());
  return list;
}

}  // namespace zidaz::display_hub
