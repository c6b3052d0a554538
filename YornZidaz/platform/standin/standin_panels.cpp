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
           {{{"main", true}, {"visibleFrame", {{"x", 0}, {"y", 0}, {"width", 1512}, {"height", 945}}}},
            {{"main", false}, {"visibleFrame", {{"x", 1512}, {"y", 0}, {"width", 2560}, {"height", 1415}}}}}}};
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

std::optional<Rect> StandInPanels::mainScreenVisibleFrame() const {
  JSON screens = mac_.section(kSection).value("screens", JSON::array());
  if (!screens.is_array() || screens.empty()) return std::nullopt;
  const JSON* chosen = &screens.front();
  for (const auto& screen : screens)
    if (screen.is_object() && screen.value("main", false)) {
      chosen = &screen;
      break;
    }
  if (!chosen->is_object()) return std::nullopt;
  return rectFrom(chosen->value("visibleFrame", JSON()));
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
