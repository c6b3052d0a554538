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
