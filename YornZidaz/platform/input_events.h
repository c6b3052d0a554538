#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zidaz {

// A point in global display coordinates: the main display's top-left corner is
// (0, 0), x grows to the right and y downwards.
struct InputPoint {
  double x = 0;
  double y = 0;
};

// The mouse events the agent posts, each for the button its name says (moves and drags for the left).
enum class MouseEventType { moved, leftDragged, leftDown, leftUp, rightDown, rightUp };

struct MouseEvent {
  MouseEventType type = MouseEventType::moved;
  InputPoint at;
  // The click state field (1 for a single click); none leaves it unset.
  std::optional<int64_t> clickState;
  // The delta fields of a move or drag; none leaves them unset.
  std::optional<int64_t> deltaX;
  std::optional<int64_t> deltaY;
};

// One continuous (trackpad-style) scroll-wheel event in pixel units with two wheels: axis 1 is
// vertical, axis 2 horizontal.
struct ScrollEvent {
  int32_t wheel1 = 0;
  int32_t wheel2 = 0;
  double fixed1 = 0;  // the fixed-point deltas, unrounded
  double fixed2 = 0;
  int64_t point1 = 0;  // the point deltas
  int64_t point2 = 0;
  // The scroll and momentum phase fields; none leaves them unset.
  std::optional<int64_t> phase;
  std::optional<int64_t> momentum;
};

// Synthetic input events posted at the HID event tap, all made from one event
// source with the HID system state. Used on the main thread (the screenshot
// chord also posts from the work queue); every call returns at once.
class InputEvents {
 public:
  static constexpr uint64_t kCommandFlag = 0x100000;
  static constexpr uint64_t kShiftFlag = 0x20000;
  static constexpr uint64_t kAlternateFlag = 0x80000;
  static constexpr uint64_t kControlFlag = 0x40000;

  virtual ~InputEvents() = default;
  // Posts a key-down or key-up event for a virtual key code with modifier flags; false when
  // the event could not be made.
  virtual bool postKey(uint16_t keyCode, bool down, uint64_t flags) = 0;
  // The same with the event's Unicode string set to `text` (UTF-16 code units), which the
  // receiving application types in place of the key's own character.
  virtual bool postKey(uint16_t keyCode, bool down, uint64_t flags, std::u16string_view text) = 0;
  // Posts a system-defined event (type 14) with its subtype, modifier flags and data; false
  // when the event could not be made.
  virtual bool postSystemDefined(int16_t subtype, uint64_t flags, int64_t data1, int64_t data2) = 0;
  // Posts a mouse event; the pointer goes to its point. False when the event could not be made.
  virtual bool postMouse(const MouseEvent& event) = 0;
  // Posts a scroll-wheel event; false when the event could not be made.
  virtual bool postScroll(const ScrollEvent& event) = 0;
  // Where the pointer is now (the location of a freshly made empty event); none when no event
  // can be made.
  virtual std::optional<InputPoint> pointerLocation() const = 0;
};

}  // namespace zidaz
