#pragma once

// The user's session and the windows of the running applications, as the
// window server and the Accessibility services show them: the windows on
// screen, the windows of one app, the rectangle of a screen zone, moving and
// closing one window, and the windows on screen with their elements for the
// tidy and layout code. The window server's list needs no permission; every
// Accessibility call needs trust. The two meet in the window number.

#include "base/dispatch.h"
#include "base/json.h"
#include "controls/running_apps.h"
#include "platform/accessibility.h"
#include "platform/display_system.h"
#include "platform/platform.h"
#include "platform/window_server.h"
#include "platform/workspace.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zidaz {

// Whether the user's screen is locked: the session's "CGSSessionScreenIsLocked" as a number. Any thread.
bool isScreenLocked(const WindowServer& server);

// Whether the application shows a dialog or a sheet the user has to answer first: false without
// trust or while it is hidden; its minimized windows do not count. Blocks up to the 1 s messaging
// time-out per call, so it runs on the work queue.
bool appIsAsking(const Accessibility& accessibility, int32_t pid);

// A window a layout or a tidy can move: its app, the display its list entry lies on, its element
// and its Accessibility frame.
struct WindowFrame {
  int32_t pid = 0;
  DisplayID display = 0;
  AXElement window;
  DisplayRect frame;
};

// The zones a window may be placed in, in this order.
inline constexpr std::array<std::string_view, 5> windowZones = {"fill", "left", "right", "top", "bottom"};

// The texts for the user that moving needs more than once.
inline constexpr char kMoveNeedsTrust[] =
    "Moving windows needs Accessibility permission. On the Mac, choose Allow keyboard and window control in "
    "the Vantrel Zidaz menu.";
inline constexpr char kLockedForMoving[] = "The Mac is locked. Unlock it to move windows.";

// The window toolbox. It keeps nothing between calls. The listing and zone calls run on main
// (they read the screen list); everything that moves, closes or asks Accessibility runs on a
// background queue: it blocks for its waits and messaging time-outs, and `moveWindow`,
// `setWindowFrame` and `windowFrames` hop to main synchronously, so they must never run on main.
class Windows {
 public:
  Windows(Platform& platform, Dispatcher& dispatcher) : platform_(platform), dispatcher_(dispatcher) {}

  // Main. The windows the user sees, front to back, at most 40: {"pid", "display", "id", "x", "y",
  // "width", "height"}, all integers.
  JSON onScreenWindows() const;
  // The same, for the regular apps already read (regularAppsIn).
  JSON onScreenWindows(const RegularApps& regular) const;
  // The windows of one app, at most 30: {"id", "title", "minimized", "fullScreen", "display"?,
  // "x"?, "y"?, "width"?, "height"?}; empty without trust or while the screen is locked.
  JSON appWindows(int32_t pid) const;
  // Main. The rectangle of a zone of the display's visible frame, in global top-left coordinates.
  std::optional<DisplayRect> zoneFrame(DisplayID display, std::string_view zone) const;

  // The user's text when the window did not move; none when it did.
  std::optional<std::string> moveWindow(int32_t pid, std::optional<uint32_t> window, const DisplayRect& frame);
  std::optional<std::string> closeWindow(int32_t pid, uint32_t window);

  // The on-screen windows with their elements: the entries of `onScreenWindows` whose app lists a
  // movable window within 3 points of the entry's bounds.
  std::vector<WindowFrame> windowFrames();
  // The app's window candidates that are neither minimized nor full screen.
  std::vector<AXElement> movableWindows(int32_t pid) const;
  // The app's window candidates, each brought out of full screen and out of the Dock; the note
  // says whether any left full screen (the caller waits for that).
  std::pair<std::vector<AXElement>, bool> standardWindows(int32_t pid);
  // Sets position, size and position again, without looking at the answers.
  void setWindowPositionAndSize(const AXElement& window, const DisplayRect& frame);
  std::optional<AXPoint> axPoint(const AXElement& element, const char* name) const;
  std::optional<DisplayRect> axFrame(const AXElement& element) const;

  // A window the user can see and move: a standard window, or a dialog that is neither minimized
  // nor in a hidden app.
  bool isWindowCandidate(const AXElement& element) const;
  std::optional<AXElement> frontWindow(const AXElement& application) const;
  std::optional<AXElement> axWindow(uint32_t number, int32_t pid) const;
  std::optional<std::string> setWindowFrame(const AXElement& window, int32_t pid, const DisplayRect& frame);

  Platform& platform() const { return platform_; }
  Dispatcher& dispatcher() const { return dispatcher_; }

 private:
  // The app's "AXWindows", then the windows of other Spaces that the window server lists for it
  // and that are among `wanted` (all when none), found through remote tokens.
  std::vector<AXElement> allAXWindows(int32_t pid, const std::optional<std::set<uint32_t>>& wanted) const;
  std::set<uint32_t> listedWindowNumbers(int32_t pid) const;
  std::optional<std::string> axString(const AXElement& element, const char* name) const;
  std::optional<bool> axBool(const AXElement& element, const char* name) const;

  Platform& platform_;
  Dispatcher& dispatcher_;
};

}  // namespace zidaz
