#include "app/panel_windows.h"

namespace zidaz {

void PanelWindows::present(const std::string& id, Size size, const View& page, Press onPress) {
  auto [it, opened] = presses_.try_emplace(id, std::make_shared<Press>());
  *it->second = std::move(onPress);
  if (opened) {
    std::weak_ptr<Press> press = it->second;
    panels_.openWindow(id, size.width, size.height, page.toJSON(),
                       {.onPress =
                            [press](const std::string& action) {
                              // Copied first: the handler may present again and replace itself.
                              auto current = press.lock();
                              if (!current || !*current) return;
                              Press handler = *current;
                              handler(action);
                            },
                        .onClose = {}});
  } else {
    panels_.setWindowContent(id, page.toJSON());
  }
  panels_.frontWindow(id);
}

void PanelWindows::close(const std::string& id) {
  auto it = presses_.find(id);
  if (it == presses_.end()) return;
  *it->second = nullptr;
  panels_.closeWindow(id, false);
}

}  // namespace zidaz
