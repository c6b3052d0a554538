#include "platform/standin/standin_status_bar.h"

namespace zidaz {

bool StandInStatusBar::makeItem(const Image& icon, Menu menu) {
  const JSON hasButton = mac_.section(kSection).value("hasButton", JSON(true));
  const bool button = !hasButton.is_boolean() || hasButton.get<bool>();
  journal_.record(kSection, "makeItem",
                  {{"icon", button ? JSON(std::to_string(icon.width) + "x" + std::to_string(icon.height)) : JSON()}});
  menu_ = std::move(menu);
  return button;
}

std::optional<std::vector<MenuItem>> StandInStatusBar::open() {
  if (!menu_) return std::nullopt;
  journal_.record(kSection, "open");
  if (menu_->willOpen) menu_->willOpen();
  opened_ = menu_->items ? menu_->items() : std::vector<MenuItem>{};
  return opened_;
}

bool StandInStatusBar::choose(const std::vector<std::string>& titles) {
  const std::vector<MenuItem>* level = &opened_;
  const MenuItem* found = nullptr;
  for (const auto& title : titles) {
    found = nullptr;
    if (!level) return false;
    for (const auto& item : *level)
      if (!item.separator && !item.hidden && item.title == title) found = &item;
    if (!found) return false;
    level = &found->submenu;
  }
  if (!found || !found->enabled || !found->action) return false;
  journal_.record(kSection, "choose", {{"title", found->title}});
  // The action may open the menu again, which replaces the items: run a copy.
  const auto action = found->action;
  action();
  return true;
}

}  // namespace zidaz
