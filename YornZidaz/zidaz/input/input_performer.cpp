#include "zidaz/input/input_performer.h"

#include "base/text.h"
#include "controls/windows.h"
#include "platform/accessibility.h"
#include "platform/display_system.h"
#include "platform/platform.h"
#include "platform/user_defaults.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zidaz {

namespace {

constexpr char kTurnedOff[] = "Trackpad and typing are turned off in the Vantrel Zidaz menu on the Mac.";
constexpr char kNoTrust[] =
    "The trackpad needs Accessibility permission. On the Mac, choose Allow keyboard and window control in the "
    "Vantrel Zidaz menu.";
// The end of a paced run whose caller said not to go on.
constexpr char kStopped[] = "The typing was stopped.";
constexpr char kLocked[] = "The Mac is locked. Unlock it to use the trackpad.";
constexpr char kUnknownKind[] = "The Mac does not know that kind of input.";
constexpr char kUnknownKey[] = "The Mac does not know that key.";


// A number field read as a double; absent or not a number counts as 0.
double number(const JSON& event, const char* key) {
  auto it = event.find(key);
  return it != event.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::optional<std::string> text(const JSON& event, const char* key) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Rounded to the nearest integer, halves away from zero, then clamped into the field's range, so
// that a delta of 1e300 fills the field instead of overflowing it.
template <typename Integer>
Integer roundedInto(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  constexpr double kLow = static_cast<double>(std::numeric_limits<Integer>::min());
  // 2^63 (or 2^31) itself is one past the largest value.
  constexpr double kHigh = -kLow;
  if (rounded <= kLow) return std::numeric_limits<Integer>::min();
  if (rounded >= kHigh) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(rounded);
}

std::optional<int64_t> scrollPhaseValue(const std::optional<std::string>& phase) {
  static const std::map<std::string, int64_t, std::less<>> kPhases = {
      {"mayBegin", 128}, {"began", 1}, {"changed", 2}, {"ended", 4}, {"cancelled", 8}};
  if (!phase) return std::nullopt;
  auto it = kPhases.find(*phase);
  if (it == kPhases.end()) return std::nullopt;
  return it->second;
}

std::optional<int64_t> momentumPhaseValue(const std::optional<std::string>& momentum) {
  static const std::map<std::string, int64_t, std::less<>> kMomentum = {{"begin", 1}, {"continue", 2}, {"end", 3}};
  if (!momentum) return std::nullopt;
  auto it = kMomentum.find(*momentum);
  if (it == kMomentum.end()) return std::nullopt;
  return it->second;
}

// The flags of a key event's "mods": none unless it is a list of strings; unknown names add nothing.
uint64_t modifierFlags(const JSON& event) {
  auto mods = event.find("mods");
  if (mods == event.end() || !mods->is_array()) return 0;
  uint64_t flags = 0;
  for (const JSON& name : *mods) {
    if (!name.is_string()) return 0;
    const auto& word = name.get_ref<const std::string&>();
    if (word == "cmd") flags |= InputEvents::kCommandFlag;
    else if (word == "shift") flags |= InputEvents::kShiftFlag;
    else if (word == "option") flags |= InputEvents::kAlternateFlag;
    else if (word == "control") flags |= InputEvents::kControlFlag;
  }
  return flags;
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

bool isInputAllowed(const UserDefaults& defaults) { return defaults.boolean("input.allowed").value_or(true); }

const std::map<std::string, uint16_t, std::less<>>& InputPerformer::inputKeyCodes() {
  static const std::map<std::string, uint16_t, std::less<>> kCodes = {
      {"return", 36},     {"tab", 48},       {"space", 49},         {"delete", 51},         {"escape", 53},
      {"forwardDelete", 117}, {"left", 123}, {"right", 124},        {"down", 125},          {"up", 126},
      {"home", 115},      {"end", 119},      {"pageUp", 116},       {"pageDown", 121},      {"a", 0},
      {"s", 1},           {"d", 2},          {"f", 3},              {"z", 6},               {"x", 7},
      {"c", 8},           {"v", 9},          {"q", 12},             {"w", 13},              {"r", 15},
      {"t", 17},          {"l", 37},         {"n", 45},             {"b", 11},              {"p", 35},
      {"equal", 24},      {"minus", 27},     {"zero", 29},          {"leftBracket", 33},    {"rightBracket", 30},
  };
  return kCodes;
}

InputPerformer::InputPerformer(Platform& platform, Dispatcher& dispatcher)
    : platform_(platform), pause_(dispatcher.main()), buttonReleaseItem_(dispatcher.main()) {}

void InputPerformer::perform(JSON events, InputDone done) {
  Run run;
  run.events = events.is_array() ? std::move(events) : JSON::array();
  run.gated = true;
  run.done = std::move(done);
  runs_.push_back(std::move(run));
  startNext();
}

void InputPerformer::type(JSON events, std::function<void(bool completed)> done, std::function<bool()> mayGoOn) {
  Run run;
  run.events = events.is_array() ? std::move(events) : JSON::array();
  run.typed = std::move(done);
  run.mayGoOn = std::move(mayGoOn);
  runs_.push_back(std::move(run));
  startNext();
}

void InputPerformer::resume() {
  pumping_ = true;
  pump();
  pumping_ = false;
  startNext();
}

void InputPerformer::startNext() {
  // A run's `done` may queue the next run: the loop below takes it, not a nested call.
  if (pumping_) return;
  pumping_ = true;
  while (!current_ && !runs_.empty()) {
    current_ = std::move(runs_.front());
    runs_.pop_front();
    next_ = 0;
    posted_ = false;
    pending_.clear();
    if (current_->gated)
      if (auto refusal = gates()) {
        finish(std::move(refusal));
        continue;
      }
    pump();
  }
  pumping_ = false;
}

std::optional<std::string> InputPerformer::gates() const {
  if (!isInputAllowed(platform_.defaults)) return kTurnedOff;
  if (!platform_.accessibility.isTrusted()) return kNoTrust;
  if (isScreenLocked(platform_.windowServer)) return kLocked;
  return std::nullopt;
}

void InputPerformer::pump() {
  while (current_) {
    if (!pending_.empty()) {
      // A run that may be stopped asks before each later press or chunk.
      if (posted_ && current_->mayGoOn && !current_->mayGoOn()) return finish(kStopped);
      posted_ = true;
      Pending step = std::move(pending_.front());
      pending_.pop_front();
      if (step.key) {
        pressKey(step.key->first, step.key->second);
        continue;
      }
      platform_.inputEvents.postKey(0, true, 0, step.chunk);
      platform_.inputEvents.postKey(0, false, 0, step.chunk);
      // The pause runs on the clock: main is free until the timer resumes the run.
      pause_.start(kChunkPause, [this] { resume(); });
      return;
    }
    const size_t end = current_->gated ? std::min(current_->events.size(), kMaxEvents) : current_->events.size();
    if (next_ >= end) return finish(std::nullopt);
    const JSON& event = current_->events[next_];
    const bool presses = event.is_object() && event.value("t", JSON()) == "key";
    if (presses && posted_ && current_->mayGoOn && !current_->mayGoOn()) return finish(kStopped);
    if (auto error = performEvent(current_->events[next_++])) return finish(std::move(error));
    if (presses) posted_ = true;
  }
}

void InputPerformer::finish(std::optional<std::string> error) {
  Run run = std::move(*current_);
  current_.reset();
  pending_.clear();
  const bool completed = !error;
  if (run.done) run.done(std::move(error));
  if (run.typed) run.typed(completed);
}

void InputPerformer::queueLine(std::string_view line) {
  const std::u16string units = utf16Units(line);
  for (size_t at = 0; at < units.size();) {
    size_t count = std::min(kChunkUnits, units.size() - at);
    // A surrogate pair is never split between two chunks.
    if (count == kChunkUnits && isHighSurrogate(units[at + count - 1])) --count;
    pending_.push_back({units.substr(at, count), std::nullopt});
    at += count;
  }
}

void InputPerformer::queueText(std::string_view text, bool enter) {
  const std::string kept = characterPrefix(text, kMaxTextCharacters);
  size_t start = 0;
  for (bool first = true;; first = false) {
    const size_t feed = kept.find('\n', start);
    if (!first) pending_.push_back({{}, std::pair<uint16_t, uint64_t>{kReturnKey, 0}});
    queueLine(std::string_view(kept).substr(start, feed == std::string::npos ? std::string::npos : feed - start));
    if (feed == std::string::npos) break;
    start = feed + 1;
  }
  if (enter) pending_.push_back({{}, std::pair<uint16_t, uint64_t>{kReturnKey, 0}});
}

void InputPerformer::pressKey(uint16_t keyCode, uint64_t flags) {
  platform_.inputEvents.postKey(keyCode, true, flags);
  platform_.inputEvents.postKey(keyCode, false, flags);
}

std::optional<std::string> InputPerformer::performEvent(const JSON& event) {
  const std::optional<std::string> kind = event.is_object() ? text(event, "t") : std::nullopt;
  if (!kind) return kUnknownKind;
  if (*kind == "move") {
    movePointer(number(event, "dx"), number(event, "dy"));
  } else if (*kind == "click") {
    click(text(event, "button") == "right", number(event, "count"));
  } else if (*kind == "down") {
    holdButton();
  } else if (*kind == "up") {
    releaseHeldButton();
  } else if (*kind == "scroll") {
    scrollPointer(text(event, "phase"), text(event, "momentum"), number(event, "dx"), number(event, "dy"));
  } else if (*kind == "key") {
    const std::optional<std::string> name = text(event, "key");
    const auto& codes = inputKeyCodes();
    auto code = name ? codes.find(*name) : codes.end();
    if (code == codes.end()) return kUnknownKey;
    pressKey(code->second, modifierFlags(event));
  } else if (*kind == "text") {
    auto enter = event.find("enter");
    queueText(text(event, "text").value_or(""), enter != event.end() && enter->is_boolean() && enter->get<bool>());
  } else {
    return kUnknownKind;
  }
  return std::nullopt;
}

InputPoint InputPerformer::pointer() const { return platform_.inputEvents.pointerLocation().value_or(InputPoint{}); }

void InputPerformer::movePointer(double dx, double dy) {
  const InputPoint from = pointer();
  InputPoint target{from.x + dx, from.y + dy};
  // No acceleration: the movement is taken as it comes, then kept on a display.
  const DisplaySystem& displays = platform_.displays;
  std::optional<InputPoint> nearest;
  double nearestDistance = 0;
  bool inside = false;
  for (DisplayID display : displays.onlineDisplays()) {
    const DisplayRect bounds = displays.bounds(display);
    if (target.x >= bounds.x && target.x < bounds.maxX() && target.y >= bounds.y && target.y < bounds.maxY()) {
      inside = true;
      break;
    }
    const InputPoint clamped{std::clamp(target.x, bounds.x, std::max(bounds.x, bounds.maxX() - 1)),
                             std::clamp(target.y, bounds.y, std::max(bounds.y, bounds.maxY() - 1))};
    const double distance = std::hypot(clamped.x - target.x, clamped.y - target.y);
    if (!nearest || distance < nearestDistance) {
      nearest = clamped;
      nearestDistance = distance;
    }
  }
  if (!inside && nearest) target = *nearest;
  // The deltas carry the requested movement, not the clamped one.
  platform_.inputEvents.postMouse({.type = buttonHeld_ ? MouseEventType::leftDragged : MouseEventType::moved,
                                   .at = target,
                                   .deltaX = roundedInto<int64_t>(dx),
                                   .deltaY = roundedInto<int64_t>(dy)});
  if (buttonHeld_) armButtonRelease();
}

void InputPerformer::click(bool right, double count) {
  const double whole = std::trunc(count);
  const int64_t clicks = whole >= 3 ? 3 : whole >= 2 ? 2 : 1;
  releaseHeldButton();
  const InputPoint at = pointer();
  platform_.inputEvents.postMouse(
      {.type = right ? MouseEventType::rightDown : MouseEventType::leftDown, .at = at, .clickState = clicks});
  platform_.inputEvents.postMouse(
      {.type = right ? MouseEventType::rightUp : MouseEventType::leftUp, .at = at, .clickState = clicks});
}

void InputPerformer::holdButton() {
  if (buttonHeld_) return;
  buttonHeld_ = true;
  platform_.inputEvents.postMouse({.type = MouseEventType::leftDown, .at = pointer(), .clickState = 1});
  armButtonRelease();
}

void InputPerformer::armButtonRelease() {
  buttonReleaseItem_.start(kReleaseAfter, [this] { releaseHeldButton(); });
}

void InputPerformer::releaseHeldButton() {
  if (!buttonHeld_) return;
  buttonHeld_ = false;
  platform_.inputEvents.postMouse({.type = MouseEventType::leftUp, .at = pointer(), .clickState = 1});
  buttonReleaseItem_.cancel();
}

void InputPerformer::scrollPointer(const std::optional<std::string>& phase, const std::optional<std::string>& momentum,
                                   double dx, double dy) {
  // A gesture that the device joins mid-way starts with a still "began".
  if (phase == "changed" && !scrollGestureActive_) postScroll(std::string("began"), std::nullopt, 0, 0);
  if (phase == "began" || phase == "changed") scrollGestureActive_ = true;
  else if (phase == "ended" || phase == "cancelled") scrollGestureActive_ = false;
  postScroll(phase, momentum, dx, dy);
}

void InputPerformer::postScroll(const std::optional<std::string>& phase, const std::optional<std::string>& momentum,
                                double dx, double dy) {
  platform_.inputEvents.postScroll({.wheel1 = roundedInto<int32_t>(dy),
                                    .wheel2 = roundedInto<int32_t>(dx),
                                    .fixed1 = dy,
                                    .fixed2 = dx,
                                    .point1 = roundedInto<int64_t>(dy),
                                    .point2 = roundedInto<int64_t>(dx),
                                    .phase = scrollPhaseValue(phase),
                                    .momentum = momentumPhaseValue(momentum)});
}

PacedTyping replyTyping(InputPerformer& performer) {
  return [&performer](std::vector<TypingStep> steps, std::function<bool()> mayGoOn, std::function<void(bool)> done) {
    JSON events = JSON::array();
    for (const TypingStep& step : steps) {
      if (step.kind == TypingStep::Kind::text) {
        events.push_back({{"t", "text"}, {"text", utf8FromUnits(step.text)}});
        continue;
      }
      JSON mods = JSON::array();
      if (step.flags & kShiftKeyFlag) mods.push_back("shift");
      events.push_back({{"t", "key"}, {"key", step.keyCode == kReturnKey ? "return" : ""}, {"mods", std::move(mods)}});
    }
    performer.type(std::move(events), std::move(done), std::move(mayGoOn));
  };
}

}  // namespace zidaz
