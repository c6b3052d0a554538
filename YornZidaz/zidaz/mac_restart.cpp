#include "zidaz/mac_restart.h"

#include "base/log.h"
#include "platform/apple_events.h"

namespace zidaz {

std::string restartPermissionState(AppleEvents& events) {
  // The restart event is probed for shutting down as well.
  int result = events.permissionToAutomate(kLoginWindow, "aevt", "rest");
  if (result == AppleEvents::kWouldAskUser) return "asks";
  if (result == AppleEvents::kNotPermitted) return "refused";
  return "ready";
}

void sendLoginWindowEvent(AppleEvents& events, bool restart) {
  if (events.send(kLoginWindow, "aevt", restart ? "rest" : "shut", 10)) return;
  logLine(restart ? "The Mac did not accept the restart. It may be asking on its own screen whether Vantrel Zidaz "
                    "is allowed to; answer there and try again."
                  : "The Mac did not accept shutting down. It may be asking on its own screen whether Vantrel Zidaz "
                    "is allowed to; answer there and try again.");
}

}  // namespace zidaz
