#pragma once

// The user's session and the windows of the running applications, as the
// window server and the Accessibility services show them.

#include "platform/accessibility.h"
#include "platform/window_server.h"

#include <cstdint>

namespace zidaz {

// Whether the user's screen is locked: the session's "CGSSessionScreenIsLocked" as a number. Any thread.
bool isScreenLocked(const WindowServer& server);

// Whether the application shows a dialog or a sheet the user has to answer first: false without
// trust or while it is hidden; its minimized windows do not count. Blocks up to the 1 s messaging
// time-out per call, so it runs on the work queue.
bool appIsAsking(const Accessibility& accessibility, int32_t pid);

}  // namespace zidaz
