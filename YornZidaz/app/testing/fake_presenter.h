#pragma once

// A window presenter for tests: it keeps the page each window shows and presses its buttons.

#include "app/window_presenter.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zidaz::testing {

struct ShownButton {
  std::string title, action, key;
  LookButton look;
};

class FakePresenter final : public WindowPresenter {
 public:
  struct Window {
    Size size;
    View page;
    Press onPress;
    bool open = false;
    int presented = 0;
  };

  void present(const std::string& id, Size size, const View& page, Press onPress) override {
    Window& window = windows[id];
    window = {size, page, std::move(onPress), true, window.presented + 1};
  }
  void close(const std::string& id) override { windows[id].open = false; }

  bool isOpen(const std::string& id) const {
    auto it = windows.find(id);
    return it != windows.end() && it->second.open;
  }
  // Every text of the window's page, in order.
  std::vector<std::string> texts(const std::string& id) const {
    std::vector<std::string> out;
    collect(windows.at(id).page, [&](const View& view) {
      if (view.kind == View::Kind::text) out.push_back(view.text);
    });
    return out;
  }
  std::vector<ShownButton> buttons(const std::string& id) const {
    std::vector<ShownButton> out;
    collect(windows.at(id).page, [&](const View& view) {
      if (view.kind == View::Kind::button) out.push_back({view.text, view.action, view.key, view.look});
    });
    return out;
  }
  std::vector<std::string> buttonTitles(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& button : buttons(id)) out.push_back(button.title);
    return out;
  }
  void press(const std::string& id, const std::string& action) { windows.at(id).onPress(action); }

  std::map<std::string, Window> windows;

 private:
  template <typename Visit>
  static void collect(const View& view, const Visit& visit) {
    visit(view);
    for (const auto& child : view.children) collect(child, visit);
  }
};

}  // namespace zidaz::testing
