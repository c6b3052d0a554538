#pragma once

#include "base/json.h"

#include <optional>

namespace zidaz {

// The window server: the user's login session and (later) the window list. May be called from
// any thread; nothing is kept between calls.
class WindowServer {
 public:
  virtual ~WindowServer() = default;
  // The current session's dictionary ("CGSSessionScreenIsLocked", ...); none outside a session.
  virtual std::optional<JSON> sessionDictionary() const = 0;
};

}  // namespace zidaz
