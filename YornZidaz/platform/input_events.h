#pragma once

#include <cstdint>

namespace zidaz {

// Synthetic input events, made from an event source in the HID system state and
// posted at the HID event tap.
class InputEvents {
 public:
  static constexpr uint64_t kCommandFlag = 0x100000;
  static constexpr uint64_t kControlFlag = 0x40000;
  static constexpr uint64_t kShiftFlag = 0x20000;

  virtual ~InputEvents() = default;
  // Posts a key-down or key-up event for a virtual key code with modifier flags; false when
  // the event could not be made.
  virtual bool postKey(uint16_t keyCode, bool down, uint64_t flags) = 0;
  // Posts a system-defined event (type 14) with its subtype, modifier flags and data; false
  // when the event could not be made.
  virtual bool postSystemDefined(int16_t subtype, uint64_t flags, int64_t data1, int64_t data2) = 0;
};

}  // namespace zidaz
