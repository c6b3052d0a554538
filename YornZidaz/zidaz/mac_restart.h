#pragma once

// Restart and shut down through loginwindow, and the consent they need.

#include <string>

namespace zidaz {

class AppleEvents;

inline constexpr const char* kLoginWindow = "com.apple.loginwindow";

// "asks", "refused" or "ready"; never prompts the user.
std::string restartPermissionState(AppleEvents& events);

// Sends the restart ('rest') or shut-down ('shut') event to loginwindow; a failure is only logged.
void sendLoginWindowEvent(AppleEvents& events, bool restart);

}  // namespace zidaz
