#pragma once

#include "base/json.h"
#include "platform/display_system.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zidaz {

// One entry of the window server's window list. Each value is what the entry
// holds: none when the key is missing or not of its type (a number that is not
// finite still comes through, for the reader to refuse).
struct WindowListEntry {
  std::optional<double> number;      // kCGWindowNumber
  std::optional<double> ownerPID;    // kCGWindowOwnerPID
  std::optional<double> layer;       // kCGWindowLayer
  std::optional<DisplayRect> bounds; // kCGWindowBounds, when it is a dictionary that reads as a rectangle
  std::optional<double> alpha;       // kCGWindowAlpha
};

// The window server: the user's login session and the window list. May be
// called from any thread; nothing is kept between calls.
class WindowServer {
 public:
  // Options of the window list.
  static constexpr uint32_t kOnScreenOnly = 1;
  static constexpr uint32_t kExcludeDesktopElements = 16;

  virtual ~WindowServer() = default;
  // The current session's dictionary ("CGSSessionScreenIsLocked", ...); none outside a session.
  virtual std::optional<JSON> sessionDictionary() const = 0;
  // The windows, front to back, relative to no window: with kOnScreenOnly only those on screen in
  // the current Space, without it those of every Space, on screen or not. None when the server
  // gives no list.
  virtual std::optional<std::vector<WindowListEntry>> windowList(uint32_t options) const = 0;
};

}  // namespace zidaz
