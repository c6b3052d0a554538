#include "platform/standin/standin_panels.h"

namespace zidaz {

JSON rectJSON(const Rect& rect) {
  return {{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

namespace {

std::optional<Rect> rectFrom(const JSON& json) {
  if (!json.is_object()) return std::nullopt;
  for (const char* key : {"x", "y", "width", "height"})
    if (!json.contains(key) || !json[key].is_number()) return std::nullopt;
  return Rect{json["x"].get<double>(), json["y"].get<double>(), json["width"].get<double>(),
              json["height"].get<double>()};
}

}  // namespace

JSON StandInPanels::defaultSection() {
  return {{"screens",
           {{{"main", true}, {"scale", 2}, {"visibleFrame", {{"x", 0}, {"y", 0}, {"width", 1512}, {"height", 945}}}},
            {{"main", false}, {"scale", 1}, {"visibleFrame", {{"x", 1512}, {"y", 0}, {"width", 2560}, {"height", 1415}}}}}}};
}

StandInPanels::StandInPanels(StandInMac& mac, Journal& journal) : mac_(mac), journal_(journal) {}

void StandInPanels::setShownHandler(ShownHandler handler) {
  std::lock_guard guard(lock_);
  shown_ = std::move(handler);
}

void StandInPanels::show(const std::string& id, const std::string& title, const JSON& content,
                         std::optional<Rect> frame, KeyHandler onKey) {
  ShownHandler shown;
  {
    std::lock_guard guard(lock_);
    Panel& panel = panels_[id];
    panel.title = title;
    panel.content = content;
    if (frame) panel.frame = frame;
    panel.onKey = std::move(onKey);
    panel.visible = true;
    shown = shown_;
  }
  JSON details = {{"id", id}, {"title", title}};
  if (frame) details["frame"] = rectJSON(*frame);
  journal_.record("panels", "show", details);
  if (shown) shown(id, title, content);
}

void StandInPanels::update(const std::string& id, const JSON& content) {
  ShownHandler shown;
  std::string title;
  {
    std::lock_guard guard(lock_);
    auto it = panels_.find(id);
    if (it == panels_.end()) return;
    it->second.content = content;
    if (!it->second.visible) return;
    shown = shown_;
    title = it->second.title;
  }
  if (shown) shown(id, title, content);
}

void StandInPanels::orderOut(const std::string& id) {
  {
    std::lock_guard guard(lock_);
    auto it = panels_.find(id);
    if (it == panels_.end() || !it->second.visible) return;
    it->second.visible = false;
  }
  journal_.record("panels", "orderOut", {{"id", id}});
}

bool StandInPanels::isVisible(const std::string& id) const {
  std::lock_guard guard(lock_);
  auto it = panels_.find(id);
  return it != panels_.end() && it->second.visible;
}

namespace {

// The main screen of the section, else its first; none without screens.
std::optional<JSON> mainScreen(const JSON& section) {
  JSON screens = section.value("screens", JSON::array());
  if (!screens.is_array() || screens.empty()) return std::nullopt;
  for (const auto& screen : screens)
    if (screen.is_object() && screen.value("main", false)) return screen;
  if (!screens.front().is_object()) return std::nullopt;
  return screens.front();
}

}  // namespace

std::optional<Rect> StandInPanels::mainScreenVisibleFrame() const {
  auto screen = mainScreen(mac_.section(kSection));
  if (!screen) return std::nullopt;
  return rectFrom(screen->value("visibleFrame", JSON()));
}

double StandInPanels::mainScreenScale() const {
  auto screen = mainScreen(mac_.section(kSection));
  if (!screen || !screen->contains("scale") || !(*screen)["scale"].is_number()) return 1;
  double scale = (*screen)["scale"].get<double>();
  return scale > 0 ? scale : 1;
}

void StandInPanels::playSound(const std::string& name) { journal_.record("panels", "sound", {{"name", name}}); }

bool StandInPanels::press(const std::string& id, const std::string& key) {
  KeyHandler handler;
  {
    std::lock_guard guard(lock_);
    auto it = panels_.find(id);
    if (it == panels_.end() || !it->second.visible) return false;
    handler = it->second.onKey;
  }
  journal_.record("panels", "key", {{"id", id}, {"key", key}});
  if (handler) handler(key);
  return true;
}

std::optional<JSON> StandInPanels::content(const std::string& id) const {
  std::lock_guard guard(lock_);
  auto it = panels_.find(id);
  if (it == panels_.end()) return std::nullopt;
  return it->second.content;
}

std::optional<Rect> StandInPanels::frame(const std::string& id) const {
  std::lock_guard guard(lock_);
  auto it = panels_.find(id);
  if (it == panels_.end()) return std::nullopt;
  return it->second.frame;
}

}  // namespace zidaz

namespace zidaz {

void StandInPanels::setKeyWindowHandler(KeyWindowHandler handler) {
  std::lock_guard guard(lock_);
  keyWindowShown_ = std::move(handler);
}

void StandInPanels::openWindow(const std::string& id, double width, double height, const JSON& content,
                               WindowHandlers handlers) {
  std::optional<Rect> frame;
  if (auto screen = mainScreenVisibleFrame())
    frame = Rect{screen->x + (screen->width - width) / 2, screen->y + (screen->height - height) / 2, width, height};
  {
    std::lock_guard guard(lock_);
    // A window of the same id goes without a word to its closer.
    windows_[id] = Window{width, height, frame, content, std::move(handlers), false};
    if (keyWindow_ == id) keyWindow_.clear();
  }
  journal_.record("panels", "present", {{"id", id}, {"width", width}, {"height", height}});
}

bool StandInPanels::frontWindow(const std::string& id) {
  KeyWindowHandler shown;
  JSON content;
  {
    std::lock_guard guard(lock_);
    auto it = windows_.find(id);
    if (it == windows_.end()) return false;
    it->second.visible = true;
    keyWindow_ = id;
    shown = keyWindowShown_;
    content = it->second.content;
  }
  journal_.record("panels", "front", {{"id", id}});
  if (shown) shown(id, content, true);
  return true;
}

void StandInPanels::setWindowContent(const std::string& id, const JSON& content) {
  KeyWindowHandler shown;
  {
    std::lock_guard guard(lock_);
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    it->second.content = content;
    if (it->second.visible && keyWindow_ == id) shown = keyWindowShown_;
  }
  if (shown) shown(id, content, false);
}

void StandInPanels::closeWindow(const std::string& id, bool notify) {
  std::function<void()> closer;
  {
    std::lock_guard guard(lock_);
    auto it = windows_.find(id);
    if (it == windows_.end() || !it->second.visible) return;
    it->second.visible = false;
    if (keyWindow_ == id) keyWindow_.clear();
    if (notify) closer = it->second.handlers.onClose;
  }
  journal_.record("panels", "close", {{"id", id}, {"notified", notify}});
  if (closer) closer();
}

bool StandInPanels::isWindowVisible(const std::string& id) const {
  std::lock_guard guard(lock_);
  auto it = windows_.find(id);
  return it != windows_.end() && it->second.visible;
}

std::optional<std::string> StandInPanels::actionForKey(const JSON& content, const std::string& key) {
  if (!content.is_object()) return std::nullopt;
  if (content.value("view", "") == "button") {
    if (content.value("key", "") == key && content.value("enabled", true)) return content.value("action", "");
    return std::nullopt;
  }
  for (const auto& child : content.value("children", JSON::array()))
    if (auto action = actionForKey(child, key)) return action;
  return std::nullopt;
}

bool StandInPanels::pressWindow(const std::string& id, const std::string& press) {
  if (press == kClose) {
    if (!isWindowVisible(id)) return false;
    closeWindow(id, true);
    return true;
  }
  std::function<void(const std::string&)> onPress;
  std::optional<std::string> action = press;
  {
    std::lock_guard guard(lock_);
    auto it = windows_.find(id);
    if (it == windows_.end() || !it->second.visible) return false;
    if (press == "return" || press == "escape") action = actionForKey(it->second.content, press);
    onPress = it->second.handlers.onPress;
  }
  if (!action || !onPress) return false;
  onPress(*action);
  return true;
}

std::optional<std::string> StandInPanels::keyWindow() const {
  std::lock_guard guard(lock_);
  if (keyWindow_.empty()) return std::nullopt;
  auto it = windows_.find(keyWindow_);
  if (it == windows_.end() || !it->second.visible) return std::nullopt;
  return keyWindow_;
}

std::optional<JSON> StandInPanels::windowContent(const std::string& id) const {
  std::lock_guard guard(lock_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return std::nullopt;
  return it->second.content;
}

std::optional<Rect> StandInPanels::windowFrame(const std::string& id) const {
  std::lock_guard guard(lock_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return std::nullopt;
  return it->second.frame;
}

}  // namespace zidaz
