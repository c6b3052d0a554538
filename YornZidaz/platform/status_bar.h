#pragma once

#include "platform/image.h"

#include <functional>
#include <string>
#include <vector>

namespace zidaz {

// One item of a status-bar menu: a title, whether it can be chosen, whether it is hidden, its check
// state, a system symbol's name, a key equivalent, what choosing it does and the items of its
// submenu. A separator has no title and nothing else.
struct MenuItem {
  std::string title;
  bool enabled = true;
  bool hidden = false;
  bool on = false;
  bool separator = false;
  std::string symbol;
  std::string key;
  std::function<void()> action;
  std::vector<MenuItem> submenu;

  static MenuItem separatorItem() { return {.separator = true}; }
};

// The system status bar (AppKit's NSStatusBar): one square status item with a template image and a
// menu. The menu is asked for at each opening, after `willOpen` (the refresh), so it always shows
// what the refresh made; choosing an item runs its action on main. Main thread.
class StatusBar {
 public:
  struct Menu {
    // Called each time the menu is about to open.
    std::function<void()> willOpen;
    // The menu's items as they are now.
    std::function<std::vector<MenuItem>()> items;
  };

  virtual ~StatusBar() = default;
  // Makes the square status item. It gets `icon` when it has a button (false when not: an item
  // without a button shows no image); the menu is attached either way. Gives whether it has a button.
  virtual bool makeItem(const Image& icon, Menu menu) = 0;
};

}  // namespace zidaz
