#include "controls/windows.h"

#include "controls/running_apps.h"
#include "platform/workspace.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace zidaz {

namespace {

constexpr double kAppTimeout = 1;
constexpr double kMoveTimeout = 2;
constexpr double kTokenTimeout = 0.2;
constexpr double kSearchSeconds = 0.6;
constexpr uint64_t kSearchedElementIDs = 1000;
constexpr size_t kMostOnScreen = 40;
constexpr size_t kMostAppWindows = 30;
constexpr double kSmallest = 80;
constexpr double kFaintest = 0.05;
constexpr double kMatchPoints = 3;
constexpr double kNearEnough = 80;
constexpr uint32_t kTokenMagic = 0x636F636F;

template <typename Wanted>
std::optional<Wanted> read(const Accessibility& accessibility, const AXElement& element, const char* name) {
  auto value = accessibility.attribute(element, name);
  if (!value) return std::nullopt;
  if (auto* held = std::get_if<Wanted>(&*value)) return *held;
  return std::nullopt;
}

std::vector<AXElement> readWindows(const Accessibility& accessibility, const AXElement& app) {
  return read<std::vector<AXElement>>(accessibility, app, "AXWindows").value_or(std::vector<AXElement>());
}

// A window-list number as a whole number; none when it is not finite or too large to truncate.
std::optional<int64_t> truncated(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) return std::nullopt;
  return static_cast<int64_t>(value);
}

// The entry's bounds, each value truncated; none when one cannot be.
std::optional<std::array<int64_t, 4>> truncatedRect(const DisplayRect& rect) {
  auto x = truncated(rect.x), y = truncated(rect.y), width = truncated(rect.width), height = truncated(rect.height);
  if (!x || !y || !width || !height) return std::nullopt;
  return std::array<int64_t, 4>{*x, *y, *width, *height};
}

// A list entry the user sees as a window: layer 0, a size of at least 80 x 80, not (nearly) clear.
bool isVisibleEntry(const WindowListEntry& entry) {
  if (!entry.layer || *entry.layer != 0 || !entry.bounds) return false;
  if (!(entry.bounds->width >= kSmallest && entry.bounds->height >= kSmallest)) return false;
  return !entry.alpha || *entry.alpha > kFaintest;
}

std::optional<int32_t> pidOf(const WindowListEntry& entry) {
  if (!entry.ownerPID) return std::nullopt;
  auto pid = truncated(*entry.ownerPID);
  if (!pid || *pid < INT32_MIN || *pid > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*pid);
}

// The entry's window number: 0 when it has none; none when it is not a 32-bit number.
std::optional<uint32_t> numberOf(const WindowListEntry& entry) {
  if (!entry.number) return 0;
  auto number = truncated(*entry.number);
  if (!number || *number < 0 || *number > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*number);
}

AXRemoteToken remoteToken(int32_t pid, uint64_t elementID) {
  AXRemoteToken token{};
  auto put = [&token](size_t offset, uint64_t value, size_t bytes) {
    for (size_t index = 0; index < bytes; ++index) token[offset + index] = static_cast<uint8_t>(value >> (8 * index));
  };
  put(0, static_cast<uint32_t>(pid), 4);
  put(8, kTokenMagic, 4);
  put(12, elementID, 8);
  return token;
}

std::optional<int64_t> integer(const JSON& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

}  // namespace

bool isScreenLocked(const WindowServer& server) {
  auto session = server.sessionDictionary();
  if (!session || !session->is_object()) return false;
  auto locked = session->find("CGSSessionScreenIsLocked");
  if (locked == session->end() || !locked->is_number()) return false;
  return locked->get<double>() != 0;
}

bool appIsAsking(const Accessibility& accessibility, int32_t pid) {
  if (!accessibility.isTrusted()) return false;
  const AXElement app = accessibility.applicationElement(pid, kAppTimeout);
  if (read<bool>(accessibility, app, "AXHidden").value_or(false)) return false;
  for (const AXElement& window : readWindows(accessibility, app)) {
    if (read<bool>(accessibility, window, "AXMinimized").value_or(false)) continue;
    const std::string subrole = read<std::string>(accessibility, window, "AXSubrole").value_or("");
    if (subrole == "AXDialog" || subrole == "AXSystemDialog") return true;
    for (const AXElement& child : read<std::vector<AXElement>>(accessibility, window, "AXChildren").value_or(std::vector<AXElement>()))
      if (read<std::string>(accessibility, child, "AXRole") == "AXSheet") return true;
  }
  return false;
}

JSON Windows::onScreenWindows() const {
  const auto running = platform_.workspace.sharedRunningApplications();
  return onScreenWindows(regularAppsIn(*running));
}

JSON Windows::onScreenWindows(const RegularApps& regular) const {
  JSON list = JSON::array();
  // Built for every state reply: the pids sorted in one vector, searched by halves.
  std::vector<int32_t> pids;
  pids.reserve(regular.size());
  for (const RunningApplication* app : regular) pids.push_back(app->pid);
  std::sort(pids.begin(), pids.end());
  auto windows = platform_.windowServer.windowList(WindowServer::kOnScreenOnly | WindowServer::kExcludeDesktopElements);
  if (!windows) return list;
  std::optional<DisplayID> mainDisplay;
  for (const WindowListEntry& entry : *windows) {
    if (!isVisibleEntry(entry)) continue;
    auto pid = pidOf(entry);
    if (!pid || !std::binary_search(pids.begin(), pids.end(), *pid)) continue;
    auto number = numberOf(entry);
    auto rect = truncatedRect(*entry.bounds);
    if (!number || !rect) continue;
    auto display = platform_.displays.displayWithPoint(entry.bounds->midX(), entry.bounds->midY());
    if (!display) {
      if (!mainDisplay) mainDisplay = platform_.displays.mainDisplay();
      display = mainDisplay;
    }
    list.push_back({{"pid", *pid}, {"display", *display}, {"id", *number}, {"x", (*rect)[0]}, {"y", (*rect)[1]},
                    {"width", (*rect)[2]}, {"height", (*rect)[3]}});
    if (list.size() == kMostOnScreen) break;
  }
  return list;
}

std::set<uint32_t> Windows::listedWindowNumbers(int32_t pid) const {
  std::set<uint32_t> numbers;
  auto windows = platform_.windowServer.windowList(WindowServer::kExcludeDesktopElements);
  if (!windows) return numbers;
  for (const WindowListEntry& entry : *windows) {
    if (pidOf(entry) != pid || !entry.number || !isVisibleEntry(entry)) continue;
    if (auto number = numberOf(entry); number && *number != 0) numbers.insert(*number);
  }
  return numbers;
}

std::optional<std::string> Windows::axString(const AXElement& element, const char* name) const {
  return read<std::string>(platform_.accessibility, element, name);
}

std::optional<bool> Windows::axBool(const AXElement& element, const char* name) const {
  return read<bool>(platform_.accessibility, element, name);
}

std::optional<AXPoint> Windows::axPoint(const AXElement& element, const char* name) const {
  return read<AXPoint>(platform_.accessibility, element, name);
}

std::optional<DisplayRect> Windows::axFrame(const AXElement& element) const {
  auto position = axPoint(element, "AXPosition");
  if (!position) return std::nullopt;
  auto size = read<AXSize>(platform_.accessibility, element, "AXSize");
  if (!size) return std::nullopt;
  return DisplayRect{position->x, position->y, size->width, size->height};
}

bool Windows::isWindowCandidate(const AXElement& element) const {
  if (axString(element, "AXRole") != "AXWindow") return false;
  const std::optional<std::string> subrole = axString(element, "AXSubrole");
  if (subrole == "AXStandardWindow") return true;
  if (subrole != "AXDialog") return false;
  // A dialog counts only while the user can see it.
  if (axBool(element, "AXMinimized").value_or(false)) return false;
  AXElement app = platform_.accessibility.applicationElement(element.pid, element.timeoutSeconds);
  return !axBool(app, "AXHidden").value_or(false);
}

std::vector<AXElement> Windows::allAXWindows(int32_t pid, const std::optional<std::set<uint32_t>>& wanted) const {
  const Accessibility& accessibility = platform_.accessibility;
  std::vector<AXElement> result = readWindows(accessibility, accessibility.applicationElement(pid, kAppTimeout));
  std::set<uint32_t> known;
  for (const AXElement& window : result)
    if (auto number = accessibility.windowNumber(window)) known.insert(*number);
  std::set<uint32_t> missing;
  for (uint32_t number : listedWindowNumbers(pid))
    if (!known.contains(number) && (!wanted || wanted->contains(number))) missing.insert(number);
  if (missing.empty()) return result;
  // The windows of other Spaces: "AXWindows" leaves them out, but an element made from a token of
  // the app's pid and a small element id finds them; the search is bounded in ids and in time.
  const Clock& clock = dispatcher_.clock();
  const double began = clock.monotonic();
  for (uint64_t elementID = 0; elementID < kSearchedElementIDs; ++elementID) {
    if (clock.monotonic() - began > kSearchSeconds) break;
    std::optional<AXElement> element = accessibility.elementFromRemoteToken(remoteToken(pid, elementID));
    if (!element) continue;
    element->timeoutSeconds = kTokenTimeout;
    auto number = accessibility.windowNumber(*element);
    if (!number || !missing.contains(*number)) continue;
    result.push_back(*element);
    missing.erase(*number);
    if (missing.empty()) break;
  }
  return result;
}

std::optional<AXElement> Windows::axWindow(uint32_t number, int32_t pid) const {
  for (const AXElement& window : allAXWindows(pid, std::set<uint32_t>{number}))
    if (platform_.accessibility.windowNumber(window) == number) return window;
  return std::nullopt;
}

std::optional<AXElement> Windows::frontWindow(const AXElement& application) const {
  for (const char* name : {"AXFocusedWindow", "AXMainWindow"}) {
    auto window = read<AXElement>(platform_.accessibility, application, name);
    if (window && isWindowCandidate(*window)) return window;
  }
  for (const AXElement& window : readWindows(platform_.accessibility, application))
    if (isWindowCandidate(window)) return window;
  return std::nullopt;
}

JSON Windows::appWindows(int32_t pid) const {
  JSON list = JSON::array();
  if (!platform_.accessibility.isTrusted() || isScreenLocked(platform_.windowServer)) return list;
  for (const AXElement& window : allAXWindows(pid, std::nullopt)) {
    if (!isWindowCandidate(window)) continue;
    auto number = platform_.accessibility.windowNumber(window);
    if (!number) continue;
    JSON entry = {{"id", *number},
                  {"title", axString(window, "AXTitle").value_or("")},
                  {"minimized", axBool(window, "AXMinimized").value_or(false)},
                  {"fullScreen", axBool(window, "AXFullScreen").value_or(false)}};
    if (auto frame = axFrame(window)) {
      if (auto rect = truncatedRect(*frame)) {
        entry["x"] = (*rect)[0];
        entry["y"] = (*rect)[1];
        entry["width"] = (*rect)[2];
        entry["height"] = (*rect)[3];
      }
      if (auto display = platform_.displays.displayWithPoint(frame->midX(), frame->midY())) entry["display"] = *display;
    }
    list.push_back(std::move(entry));
    if (list.size() == kMostAppWindows) break;
  }
  return list;
}

std::optional<DisplayRect> Windows::zoneFrame(DisplayID display, std::string_view zone) const {
  const std::vector<ScreenDescription> screens = platform_.displays.screens();
  auto found = std::find_if(screens.begin(), screens.end(),
                            [display](const ScreenDescription& screen) { return screen.number == display; });
  if (found == screens.end()) return std::nullopt;
  const double referenceHeight = screens.front().frame.height;
  const DisplayRect& visible = found->visibleFrame;
  const DisplayRect v{visible.x, referenceHeight - visible.maxY(), visible.width, visible.height};
  const double halfWidth = std::floor(v.width / 2), halfHeight = std::floor(v.height / 2);
  if (zone == "fill") return v;
  if (zone == "left") return DisplayRect{v.x, v.y, halfWidth, v.height};
  if (zone == "right") return DisplayRect{v.x + halfWidth, v.y, v.width - halfWidth, v.height};
  if (zone == "top") return DisplayRect{v.x, v.y, v.width, halfHeight};
  if (zone == "bottom") return DisplayRect{v.x, v.y + halfHeight, v.width, v.height - halfHeight};
  return std::nullopt;
}

std::optional<std::string> Windows::setWindowFrame(const AXElement& window, int32_t pid, const DisplayRect& frame) {
  Accessibility& accessibility = platform_.accessibility;
  if (axBool(window, "AXMinimized") == true) {
    accessibility.setAttribute(window, "AXMinimized", false);
    dispatcher_.sleep(0.4);
  }
  if (axBool(window, "AXFullScreen") == true) {
    accessibility.setAttribute(window, "AXFullScreen", false);
    dispatcher_.sleep(1.2);
  }
  auto position = Accessibility::pointValue(frame.x, frame.y);
  auto size = Accessibility::sizeValue(frame.width, frame.height);
  if (!position || !size) return "Could not work out where to put the window.";
  bool moved = false;
  for (int round = 0; round < 2; ++round) {
    moved = accessibility.setAttribute(window, "AXPosition", *position) == Accessibility::kSuccess || moved;
    accessibility.setAttribute(window, "AXSize", *size);
    dispatcher_.sleep(0.06);
  }
  if (!moved) return "That app's window would not move.";
  if (auto landed = axPoint(window, "AXPosition");
      landed && (std::fabs(landed->x - frame.x) > kNearEnough || std::fabs(landed->y - frame.y) > kNearEnough))
    return "That app's window would not move there.";
  accessibility.performAction(window, "AXRaise");
  dispatcher_.syncMain([&] { platform_.workspace.activate(pid, false); });
  return std::nullopt;
}

std::optional<std::string> Windows::moveWindow(int32_t pid, std::optional<uint32_t> number, const DisplayRect& frame) {
  if (!platform_.accessibility.isTrusted()) return std::string(kMoveNeedsTrust);
  if (isScreenLocked(platform_.windowServer)) return std::string(kLockedForMoving);
  const AXElement app = platform_.accessibility.applicationElement(pid, kMoveTimeout);
  if (number) {
    auto window = axWindow(*number, pid);
    if (!window) return "That window has closed.";
    return setWindowFrame(*window, pid, frame);
  }
  std::optional<AXElement> window = frontWindow(app);
  if (!window) {
    // An app with no window gets one the way the Dock gives it: opened again, then looked at a
    // few times while the window comes.
    dispatcher_.syncMain([&] { activateApp(platform_.workspace, pid); });
    for (int look = 0; look < 8 && !window; ++look) {
      dispatcher_.sleep(0.25);
      window = frontWindow(app);
    }
    if (!window) return "That app has no window to move.";
  }
  return setWindowFrame(*window, pid, frame);
}

std::optional<std::string> Windows::closeWindow(int32_t pid, uint32_t number) {
  if (!platform_.accessibility.isTrusted())
    return "Closing a window needs Accessibility permission. On the Mac, choose Allow keyboard and window control in "
           "the Vantrel Zidaz menu.";
  if (isScreenLocked(platform_.windowServer)) return "The Mac is locked. Unlock it to close windows.";
  auto window = axWindow(number, pid);
  if (!window) return "That window has already closed.";
  auto button = read<AXElement>(platform_.accessibility, *window, "AXCloseButton");
  if (!button || platform_.accessibility.performAction(*button, "AXPress") != Accessibility::kSuccess)
    return "That window would not close.";
  dispatcher_.sleep(0.7);
  if (axWindow(number, pid) && appIsAsking(platform_.accessibility, pid)) {
    std::string name = "That app";
    for (const RunningApplication& app : platform_.workspace.runningApplications())
      if (app.pid == pid && app.name) name = *app.name;
    return name + " is asking something on the Mac before that window closes. Answer it there.";
  }
  return std::nullopt;
}

std::vector<AXElement> Windows::movableWindows(int32_t pid) const {
  std::vector<AXElement> kept;
  for (const AXElement& window : readWindows(platform_.accessibility, platform_.accessibility.applicationElement(pid, kAppTimeout)))
    if (isWindowCandidate(window) && axBool(window, "AXMinimized") != true && axBool(window, "AXFullScreen") != true)
      kept.push_back(window);
  return kept;
}

std::pair<std::vector<AXElement>, bool> Windows::standardWindows(int32_t pid) {
  Accessibility& accessibility = platform_.accessibility;
  std::vector<AXElement> kept;
  bool leftFullScreen = false;
  for (const AXElement& window : readWindows(accessibility, accessibility.applicationElement(pid, kAppTimeout))) {
    if (!isWindowCandidate(window)) continue;
    if (axBool(window, "AXFullScreen") == true) {
      accessibility.setAttribute(window, "AXFullScreen", false);
      leftFullScreen = true;
    }
    if (axBool(window, "AXMinimized") == true) accessibility.setAttribute(window, "AXMinimized", false);
    kept.push_back(window);
  }
  return {kept, leftFullScreen};
}

void Windows::setWindowPositionAndSize(const AXElement& window, const DisplayRect& frame) {
  auto position = Accessibility::pointValue(frame.x, frame.y);
  auto size = Accessibility::sizeValue(frame.width, frame.height);
  if (!position || !size) return;
  platform_.accessibility.setAttribute(window, "AXPosition", *position);
  platform_.accessibility.setAttribute(window, "AXSize", *size);
  platform_.accessibility.setAttribute(window, "AXPosition", *position);
}

std::vector<WindowFrame> Windows::windowFrames() {
  JSON listed;
  dispatcher_.syncMain([&] { listed = onScreenWindows(); });
  std::vector<WindowFrame> frames;
  std::map<int32_t, std::vector<AXElement>> movable;
  for (const JSON& entry : listed) {
    auto pid = integer(entry, "pid"), display = integer(entry, "display");
    auto x = integer(entry, "x"), y = integer(entry, "y"), width = integer(entry, "width"), height = integer(entry, "height");
    if (!pid || !display || !x || !y || !width || !height) continue;
    const int32_t owner = static_cast<int32_t>(*pid);
    auto windows = movable.find(owner);
    if (windows == movable.end()) windows = movable.emplace(owner, movableWindows(owner)).first;
    for (const AXElement& window : windows->second) {
      const bool taken = std::any_of(frames.begin(), frames.end(), [&](const WindowFrame& f) { return f.window == window; });
      if (taken) continue;
      auto frame = axFrame(window);
      if (!frame) continue;
      const bool near = std::fabs(frame->x - double(*x)) < kMatchPoints && std::fabs(frame->y - double(*y)) < kMatchPoints &&
                        std::fabs(frame->width - double(*width)) < kMatchPoints &&
                        std::fabs(frame->height - double(*height)) < kMatchPoints;
      if (!near) continue;
      frames.push_back({owner, static_cast<DisplayID>(*display), window, *frame});
      break;
    }
  }
  return frames;
}

}  // namespace zidaz
