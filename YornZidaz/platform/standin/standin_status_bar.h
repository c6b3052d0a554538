#pragma once

#include "platform/standin/journal.h"
#include "platform/standin/standin_mac.h"
#include "platform/status_bar.h"

#include <optional>
#include <string>
#include <vector>

namespace zidaz {

// The stand-in's status bar: "statusBar": {"hasButton": Bool} (true when absent). Journal
// "statusBar": "makeItem" {"icon": "<width>x<height>" pixels, or null without a button}, "open",
// and "choose" {"title"}. Nothing is drawn; a test (or the terminal) opens the menu and chooses.
class StandInStatusBar final : public StatusBar {
 public:
  static constexpr char kSection[] = "statusBar";
  static JSON defaultSection() { return {{"hasButton", true}}; }

  StandInStatusBar(StandInMac& mac, Journal& journal) : mac_(mac), journal_(journal) {}

  bool makeItem(const Image& icon, Menu menu) override;

  bool hasItem() const { return menu_.has_value(); }
  // Opens the menu: its refresh, then its items as they are; none without a status item.
  std::optional<std::vector<MenuItem>> open();
  // Chooses the item reached by these titles (a submenu's title, then its item's), in the menu as
  // the last opening left it: runs its action. False when there is no such item, it is hidden,
  // disabled, or has no action.
  bool choose(const std::vector<std::string>& titles);
  // The items of the last opening.
  const std::vector<MenuItem>& lastOpened() const { return opened_; }

 private:
  StandInMac& mac_;
  Journal& journal_;
  std::optional<Menu> menu_;
  std::vector<MenuItem> opened_;
};

}  // namespace zidaz
