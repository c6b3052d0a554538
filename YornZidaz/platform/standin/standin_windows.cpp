#include "platform/standin/standin_windows.h"

#include "platform/standin/standin_workspace.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>

namespace zidaz {

namespace {

// The path step below a window that names its close button.
constexpr uint32_t kCloseButton = UINT32_MAX;
constexpr uint32_t kTokenMagic = 0x636F636F;

const JSON& emptyList() {
  static const JSON kEmpty = JSON::array();
  return kEmpty;
}

const JSON& listIn(const JSON& section, const char* key) {
  auto it = section.find(key);
  return it != section.end() && it->is_array() ? *it : emptyList();
}

std::optional<int64_t> integerField(const JSON& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

std::optional<double> numberField(const JSON& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

bool flag(const JSON& object, const char* key) { return boolField(object, key).value_or(false); }

// A rectangle {"x", "y", "width", "height"} of four numbers; none for any other shape.
std::optional<DisplayRect> rectField(const JSON& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return std::nullopt;
  auto x = numberField(*it, "x"), y = numberField(*it, "y");
  auto width = numberField(*it, "width"), height = numberField(*it, "height");
  if (!x || !y || !width || !height) return std::nullopt;
  return DisplayRect{*x, *y, *width, *height};
}

// The running applications' entries that have not terminated, by pid, read once.
class RunningApps {
 public:
  explicit RunningApps(const JSON& workspace) {
    const JSON& running = listIn(workspace, "running");
    entries_.reserve(running.size());
    for (const JSON& entry : running)
      if (entry.is_object() && !flag(entry, "terminated"))
        if (auto pid = integerField(entry, "pid")) entries_.emplace_back(*pid, &entry);
  }

  const JSON* find(int64_t pid) const {
    for (const auto& [listed, entry] : entries_)
      if (listed == pid) return entry;
    return nullptr;
  }

  // The entry `find` gives for one pid, read without listing the others.
  static const JSON* entryOf(const JSON& workspace, int64_t pid) {
    for (const JSON& entry : listIn(workspace, "running"))
      if (entry.is_object() && integerField(entry, "pid") == pid && !flag(entry, "terminated")) return &entry;
    return nullptr;
  }

 private:
  std::vector<std::pair<int64_t, const JSON*>> entries_;
};

// A window that can be there: an object, not closed, of a running app; its place in the list, its
// app's pid and entry, and from when it is there (-infinity: from the start).
struct Candidate {
  size_t place;
  int64_t pid;
  const JSON* app;
  double appearsAt;
};

// The windows that can be there, front to back: a raised window comes before the others, the last
// raised first. The clock takes out those still to come later; taking some out of a stable order
// leaves the others in theirs.
std::vector<Candidate> candidatesFrontToBack(const JSON& server, const RunningApps& apps) {
  const JSON& list = listIn(server, "windows");
  std::vector<std::pair<int64_t, Candidate>> raised;  // "raised", window
  for (size_t place = 0; place < list.size(); ++place) {
    const JSON& window = list[place];
    if (!window.is_object() || flag(window, "closed")) continue;
    auto pid = integerField(window, "pid");
    const JSON* app = pid ? apps.find(*pid) : nullptr;
    if (!app) continue;
    auto appears = window.find("appearsAt");
    const double appearsAt = appears != window.end() && appears->is_number() ? appears->get<double>()
                                                                             : -std::numeric_limits<double>::infinity();
    raised.emplace_back(integerField(window, "raised").value_or(0), Candidate{place, *pid, app, appearsAt});
  }
  std::stable_sort(raised.begin(), raised.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Candidate> candidates;
  candidates.reserve(raised.size());
  for (const auto& [order, candidate] : raised) candidates.push_back(candidate);
  return candidates;
}

// The two sections the windows are read from, shared until the model changes.
struct WindowModel {
  std::shared_ptr<const JSON> server;
  std::shared_ptr<const JSON> workspace;

  // Windows that appear later (a launch still starting) count from their "appearsAt" on.
  double now = std::numeric_limits<double>::infinity();

  WindowModel(const StandInMac& mac, const Clock* clock)
      : WindowModel(mac.sharedSection(StandInWindowServer::kSection), mac.sharedSection(StandInWorkspace::kSection),
                    clock) {}
  WindowModel(std::shared_ptr<const JSON> server, std::shared_ptr<const JSON> workspace, const Clock* clock)
      : server(std::move(server)), workspace(std::move(workspace)) {
    if (clock) now = clock->monotonic();
  }

  bool isThere(const JSON& window) const {
    if (!window.is_object() || flag(window, "closed")) return false;
    auto appears = window.find("appearsAt");
    return appears == window.end() || !appears->is_number() || appears->get<double>() <= now;
  }

  const JSON& windows() const { return listIn(*server, "windows"); }

  // The places of the windows that are there (an object, not closed, of a running app), front to
  // back: a raised window comes before the others, the last raised first.
  std::vector<size_t> frontToBack(const RunningApps& apps) const {
    std::vector<size_t> places;
    for (const Candidate& candidate : candidatesFrontToBack(*server, apps))
      if (candidate.appearsAt <= now) places.push_back(candidate.place);
    return places;
  }

  // The window an element's path starts with, when it is there and belongs to the element's app,
  // which the caller knows to be running.
  const JSON* windowOfRunning(const AXElement& element) const {
    if (element.path.empty() || element.path[0] >= windows().size()) return nullptr;
    const JSON& found = windows()[element.path[0]];
    if (!isThere(found) || integerField(found, "pid") != element.pid) return nullptr;
    return &found;
  }

  // The window an element's path starts with, when it is there and belongs to the element's app.
  const JSON* window(const AXElement& element) const {
    const JSON* found = windowOfRunning(element);
    return found && RunningApps::entryOf(*workspace, element.pid) ? found : nullptr;
  }
};

// A window's or child's children as elements see them: the sheet first, then each listed object.
// Read in place, so that a walk over a deep tree copies nothing.
size_t childCount(const JSON& node) {
  const JSON& listed = listIn(node, "children");
  return (flag(node, "sheet") ? 1 : 0) +
         static_cast<size_t>(std::count_if(listed.begin(), listed.end(), [](const JSON& child) { return child.is_object(); }));
}

const JSON* childAt(const JSON& node, uint32_t index) {
  static const JSON kSheet = {{"role", "AXSheet"}};
  if (flag(node, "sheet")) {
    if (index == 0) return &kSheet;
    --index;
  }
  for (const JSON& child : listIn(node, "children"))
    if (child.is_object() && index-- == 0) return &child;
  return nullptr;
}

AXElement below(const AXElement& parent, uint32_t step) {
  AXElement child = parent;
  child.path.push_back(step);
  return child;
}

std::optional<AXValue> textValue(const JSON& node, const char* key) {
  if (auto text = stringField(node, key)) return *text;
  return std::nullopt;
}

JSON shownValue(const AXValue& value) {
  return std::visit(
      [](const auto& held) -> JSON {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, bool> || std::is_same_v<Held, double> || std::is_same_v<Held, std::string>)
          return held;
        else if constexpr (std::is_same_v<Held, AXPoint>)
          return {{"x", held.x}, {"y", held.y}};
        else if constexpr (std::is_same_v<Held, AXSize>)
          return {{"width", held.width}, {"height", held.height}};
        else
          return nullptr;
      },
      value);
}

// Where a window that takes `moves` ends up when asked for `wanted`, or none when it refuses.
struct Placement {
  bool refused = false;
  std::optional<DisplayRect> frame;  // none: it stays where it is
};

Placement place(const JSON& window, DisplayRect current, std::optional<AXPoint> position, std::optional<AXSize> size) {
  const JSON moves = window.value("moves", JSON("obeys"));
  if (moves == "refuses") return {true, std::nullopt};
  if (moves == "ignores") return {false, std::nullopt};
  if (position) {
    current.x = position->x;
    current.y = position->y;
  }
  if (size) {
    current.width = size->width;
    current.height = size->height;
  }
  if (moves.is_object()) {
    if (auto offset = numberField(moves, "offset"); offset && position) {
      current.x += *offset;
      current.y += *offset;
    }
    if (auto clamp = rectField(moves, "clamp")) {
      current.width = std::min(current.width, clamp->width);
      current.height = std::min(current.height, clamp->height);
      current.x = std::clamp(current.x, clamp->x, clamp->maxX() - current.width);
      current.y = std::clamp(current.y, clamp->y, clamp->maxY() - current.height);
    }
  }
  return {false, current};
}

JSON frameJSON(const DisplayRect& frame) {
  return {{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}};
}

template <typename Int>
Int littleEndian(const AXRemoteToken& token, size_t offset) {
  uint64_t value = 0;
  for (size_t index = 0; index < sizeof(Int); ++index) value |= uint64_t(token[offset + index]) << (8 * index);
  return static_cast<Int>(value);
}

}  // namespace

JSON StandInWindowServer::defaultSection() {
  return {{"session", {{"CGSSessionScreenIsLocked", 0}}},
          {"windows",
           JSON::parse(R"([
             {"number": 201, "pid": 4194402, "title": "Lecture 3: Sorting - YouTube",
              "frame": {"x": 40, "y": 60, "width": 900, "height": 700}},
             {"number": 401, "pid": 4194404, "title": "Quarterly Review",
              "frame": {"x": 1600, "y": 80, "width": 1100, "height": 800}},
             {"number": 101, "pid": 4194401, "title": "Downloads", "frame": {"x": 500, "y": 200, "width": 800, "height": 600}},
             {"number": 301, "pid": 4194403, "title": "Clair de Lune — Music",
              "frame": {"x": 2800, "y": 300, "width": 1000, "height": 700}},
             {"number": 102, "pid": 4194401, "title": "Documents", "minimized": true,
              "frame": {"x": 100, "y": 100, "width": 700, "height": 500}}
           ])")}};
}

std::optional<JSON> StandInWindowServer::sessionDictionary() const {
  JSON session = mac_.sharedSection(kSection)->value("session", JSON());
  if (!session.is_object()) return std::nullopt;
  return session;
}

std::vector<StandInWindowServer::Listed> StandInWindowServer::readList(const JSON& server, const JSON& workspace) {
  const RunningApps apps(workspace);
  const JSON& windows = listIn(server, "windows");
  std::vector<Listed> list;
  for (const Candidate& candidate : candidatesFrontToBack(server, apps)) {
    const JSON& window = windows[candidate.place];
    Listed& listed = list.emplace_back();
    listed.offScreen = flag(window, "minimized") || flag(*candidate.app, "hidden") || flag(window, "otherSpace");
    listed.appearsAt = candidate.appearsAt;
    WindowListEntry& entry = listed.entry;
    entry.number = numberField(window, "number");
    entry.ownerPID = numberField(window, "pid");
    entry.layer = window.contains("layer") ? numberField(window, "layer") : 0.0;
    entry.bounds = rectField(window, "frame");
    if (entry.bounds) {
      const JSON off = window.value("listedOff", JSON::object());
      if (off.is_object()) {
        entry.bounds->x += off.value("x", 0.0);
        entry.bounds->y += off.value("y", 0.0);
        entry.bounds->width += off.value("width", 0.0);
        entry.bounds->height += off.value("height", 0.0);
      }
    }
    entry.alpha = numberField(window, "alpha");
  }
  return list;
}

std::optional<std::vector<WindowListEntry>> StandInWindowServer::windowList(uint32_t options) const {
  const auto server = mac_.sharedSection(kSection);
  const auto workspace = mac_.sharedSection(StandInWorkspace::kSection);
  const double now = clock_ ? clock_->monotonic() : std::numeric_limits<double>::infinity();
  const bool onScreenOnly = options & kOnScreenOnly;
  std::vector<WindowListEntry> list;
  std::lock_guard guard(cacheLock_);
  if (server != cachedServer_ || workspace != cachedWorkspace_) {
    cachedList_ = readList(*server, *workspace);
    cachedServer_ = server;
    cachedWorkspace_ = workspace;
  }
  list.reserve(cachedList_.size());
  for (const Listed& listed : cachedList_)
    if (listed.appearsAt <= now && !(onScreenOnly && listed.offScreen)) list.push_back(listed.entry);
  return list;
}

struct StandInAccessibility::Index {
  Index(std::shared_ptr<const JSON> serverSection, std::shared_ptr<const JSON> workspaceSection)
      : server(std::move(serverSection)), workspace(std::move(workspaceSection)), apps(*workspace),
        frontToBack(candidatesFrontToBack(*server, apps)) {}

  const std::shared_ptr<const JSON> server, workspace;
  const RunningApps apps;
  const std::vector<Candidate> frontToBack;
};

std::shared_ptr<const StandInAccessibility::Index> StandInAccessibility::index() const {
  auto server = mac_.sharedSection(StandInWindowServer::kSection);
  auto workspace = mac_.sharedSection(StandInWorkspace::kSection);
  std::lock_guard guard(indexLock_);
  if (!index_ || index_->server != server || index_->workspace != workspace)
    index_ = std::make_shared<const Index>(std::move(server), std::move(workspace));
  return index_;
}

bool StandInAccessibility::isTrusted() const {
  JSON trusted = mac_.sharedSection(kSection)->value("trusted", JSON(false));
  return trusted.is_boolean() && trusted.get<bool>();
}

void StandInAccessibility::prompt() {
  journal_.record(kSection, "prompt");
  if (stringField(*mac_.sharedSection(kSection), "onPrompt") != "grant") return;
  mac_.change([](JSON& model) {
    JSON& section = model[kSection];
    if (!section.is_object()) section = JSON::object();
    section["trusted"] = true;
  });
}

std::optional<AXValue> StandInAccessibility::attribute(const AXElement& element, const std::string& name) const {
  ++reads_;
  if (name == "AXWindows") ++windowListReads_;
  if (!isTrusted()) return std::nullopt;
  const auto index = this->index();
  const WindowModel model(index->server, index->workspace, clock_);
  const JSON* app = index->apps.find(element.pid);
  if (!app) return std::nullopt;
  if (element.path.empty()) {
    if (name == "AXRole") return std::string("AXApplication");
    if (name == "AXHidden") return flag(*app, "hidden");
    if (name == "AXTitle") return textValue(*app, "name");
    std::vector<AXElement> windows;
    std::optional<AXElement> focused;
    for (const Candidate& listed : index->frontToBack) {
      if (listed.pid != element.pid || listed.appearsAt > model.now) continue;
      const JSON& window = model.windows()[listed.place];
      if (flag(window, "otherSpace")) continue;
      windows.push_back(below(element, static_cast<uint32_t>(listed.place)));
      if (!focused && !flag(window, "minimized")) focused = windows.back();
    }
    if (name == "AXWindows") return windows;
    if ((name == "AXFocusedWindow" || name == "AXMainWindow") && focused) return *focused;
    return std::nullopt;
  }
  const JSON* window = model.windowOfRunning(element);
  if (!window) return std::nullopt;
  if (element.path.size() == 2 && element.path[1] == kCloseButton) {
    if (window->value("close", JSON("closes")) == "none") return std::nullopt;
    if (name == "AXRole") return std::string("AXButton");
    if (name == "AXSubrole") return std::string("AXCloseButton");
    return std::nullopt;
  }
  const JSON* walked = window;
  for (size_t depth = 1; depth < element.path.size() && walked; ++depth) walked = childAt(*walked, element.path[depth]);
  if (!walked) return std::nullopt;
  const JSON& node = *walked;
  if (name == "AXChildren") {
    std::vector<AXElement> children;
    const size_t count = childCount(node);
    children.reserve(count);
    for (size_t index = 0; index < count; ++index) children.push_back(below(element, static_cast<uint32_t>(index)));
    return children;
  }
  if (element.path.size() == 1) {
    if (name == "AXRole") return stringField(*window, "role").value_or("AXWindow");
    if (name == "AXSubrole") return stringField(*window, "subrole").value_or("AXStandardWindow");
    if (name == "AXTitle") return textValue(*window, "title");
    if (name == "AXMinimized") return flag(*window, "minimized");
    if (name == "AXFullScreen") return flag(*window, "fullScreen");
    if (name == "AXCloseButton" && window->value("close", JSON("closes")) != "none")
      return below(element, kCloseButton);
    auto frame = rectField(*window, "frame");
    if (name == "AXPosition" && frame) return AXPoint{frame->x, frame->y};
    if (name == "AXSize" && frame) return AXSize{frame->width, frame->height};
    return std::nullopt;
  }
  if (name == "AXRole") return textValue(node, "role");
  if (name == "AXValue") return textValue(node, "value");
  if (name == "AXTitle") return textValue(node, "title");
  if (name == "AXDescription") return textValue(node, "description");
  if (name == "AXDOMClassList") {
    auto classes = node.find("classes");
    if (classes == node.end() || !classes->is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const JSON& item : *classes)
      if (item.is_string()) list.push_back(item.get<std::string>());
    return list;
  }
  return std::nullopt;
}

void StandInAccessibility::changeWindow(const AXElement& element, const std::function<void(JSON&)>& edit) {
  mac_.change([&](JSON& model) {
    JSON& windows = model[StandInWindowServer::kSection]["windows"];
    if (windows.is_array() && element.path[0] < windows.size()) edit(windows[element.path[0]]);
  });
}

namespace {

// The window number an element's window is listed with, for the journal; null when it has none.
JSON journalNumber(const StandInMac& mac, const AXElement& element) {
  if (element.path.empty()) return nullptr;
  const JSON& windows = listIn(*mac.sharedSection(StandInWindowServer::kSection), "windows");
  if (element.path[0] >= windows.size() || !windows[element.path[0]].is_object()) return nullptr;
  return windows[element.path[0]].value("number", JSON());
}

}  // namespace

int StandInAccessibility::setAttribute(const AXElement& element, const std::string& name, const AXValue& value) {
  const JSON number = journalNumber(mac_, element);
  int result = !isTrusted() ? kAPIDisabled : attribute(element, "AXRole") ? kAttributeUnsupported : kInvalidElement;
  if (result == kAttributeUnsupported) {
    const WindowModel model(mac_, clock_);
    const JSON* window = element.path.size() == 1 ? model.window(element) : nullptr;
    const auto* flagValue = std::get_if<bool>(&value);
    const auto* point = std::get_if<AXPoint>(&value);
    const auto* size = std::get_if<AXSize>(&value);
    if (window && (name == "AXMinimized" || name == "AXFullScreen") && flagValue) {
      result = kSuccess;
      const char* key = name == "AXMinimized" ? "minimized" : "fullScreen";
      changeWindow(element, [&](JSON& changed) { changed[key] = *flagValue; });
    } else if (window && ((name == "AXPosition" && point) || (name == "AXSize" && size))) {
      auto current = rectField(*window, "frame");
      Placement placed = place(*window, current.value_or(DisplayRect{}),
                               point ? std::optional<AXPoint>(*point) : std::nullopt,
                               size ? std::optional<AXSize>(*size) : std::nullopt);
      result = placed.refused ? kCannotComplete : kSuccess;
      if (placed.frame) changeWindow(element, [&](JSON& changed) { changed["frame"] = frameJSON(*placed.frame); });
    } else if (attribute(element, name)) {
      result = kSuccess;
    }
  }
  journal_.record("accessibility", "set",
                  {{"pid", element.pid}, {"window", number}, {"attribute", name}, {"value", shownValue(value)},
                   {"result", result}});
  return result;
}

int StandInAccessibility::performAction(const AXElement& element, const std::string& action) {
  const JSON number = journalNumber(mac_, element);
  int result = !isTrusted() ? kAPIDisabled : attribute(element, "AXRole") ? kActionUnsupported : kInvalidElement;
  if (result == kActionUnsupported) {
    const WindowModel model(mac_, clock_);
    const JSON* window = model.window(element);
    if (window && element.path.size() == 1 && action == "AXRaise") {
      int64_t top = 0;
      for (const JSON& other : model.windows())
        if (other.is_object()) top = std::max(top, integerField(other, "raised").value_or(0));
      result = kSuccess;
      changeWindow(element, [&](JSON& changed) { changed["raised"] = top + 1; });
    } else if (window && element.path.size() == 2 && element.path[1] == kCloseButton && action == "AXPress") {
      const JSON close = window->value("close", JSON("closes"));
      if (close == "refuses") {
        result = kCannotComplete;
      } else {
        result = kSuccess;
        changeWindow(element, [&](JSON& changed) { changed[close == "asks" ? "sheet" : "closed"] = true; });
      }
    }
  }
  journal_.record("accessibility", "action",
                  {{"pid", element.pid}, {"window", number}, {"action", action}, {"result", result}});
  return result;
}

std::optional<uint32_t> StandInAccessibility::windowNumber(const AXElement& element) const {
  ++reads_;
  if (!isTrusted() || element.path.size() != 1) return std::nullopt;
  const WindowModel model(mac_, clock_);
  const JSON* window = model.window(element);
  if (!window) return std::nullopt;
  auto number = integerField(*window, "number");
  if (!number || *number <= 0 || *number > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*number);
}

std::optional<AXElement> StandInAccessibility::elementFromRemoteToken(const AXRemoteToken& token) const {
  const auto pid = littleEndian<int32_t>(token, 0);
  const auto elementID = littleEndian<uint64_t>(token, 12);
  std::optional<AXElement> found;
  const WindowModel model(mac_, clock_);
  if (isTrusted() && littleEndian<uint32_t>(token, 4) == 0 && littleEndian<uint32_t>(token, 8) == kTokenMagic) {
    const RunningApps apps(*model.workspace);
    for (size_t index : model.frontToBack(apps)) {
      const JSON& window = model.windows()[index];
      if (integerField(window, "pid") != pid || !flag(window, "otherSpace")) continue;
      auto id = integerField(window, "elementID");
      if (id && *id >= 0 && static_cast<uint64_t>(*id) == elementID)
        found = AXElement{pid, {static_cast<uint32_t>(index)}, std::nullopt};
    }
  }
  journal_.record("accessibility", "probe",
                  {{"pid", pid}, {"elementID", elementID}, {"found", found.has_value()}});
  const double seconds = numberField(*model.server, "probeSeconds").value_or(0);
  if (seconds > 0 && takeTime_) takeTime_(seconds);
  return found;
}

}  // namespace zidaz
