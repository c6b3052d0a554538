#pragma once

#include "platform/panels.h"
#include "platform/standin/standin_mac.h"

#include <map>
#include <mutex>

namespace zidaz {

// The stand-in's panels: each shown panel is kept with its content, frame and
// key handler, and every show, hide and sound goes to the journal. A test (or
// the terminal asker) presses keys on a visible panel as the user would.
// Windows are kept the same way: each opened window with its size, frame,
// content and handlers; opening, fronting and closing go to the journal
// ("present", "front", "close"), content changes do not (a window may redraw
// every second). A test (or the terminal asker) presses a window's buttons,
// Return, Escape and its close button as the user would.
// The screens come from the "panels" section's "screens" list.
class StandInPanels final : public Panels {
 public:
  static constexpr char kSection[] = "panels";
  // A built-in display with the menu bar and an external display to its right.
  static JSON defaultSection();

  using ShownHandler = std::function<void(const std::string& id, const std::string& title, const JSON& content)>;
  // Told the key window's content whenever it comes front (`cameFront`) or its content changes while it is key.
  using KeyWindowHandler = std::function<void(const std::string& id, const JSON& content, bool cameFront)>;
  // What closeWindow's press of the close button is called.
  static constexpr char kClose[] = "close";

  StandInPanels(StandInMac& mac, Journal& journal);

  void show(const std::string& id, const std::string& title, const JSON& content, std::optional<Rect> frame,
            KeyHandler onKey) override;
  void update(const std::string& id, const JSON& content) override;
  void orderOut(const std::string& id) override;
  bool isVisible(const std::string& id) const override;
  void openWindow(const std::string& id, double width, double height, const JSON& content,
                  WindowHandlers handlers) override;
  bool frontWindow(const std::string& id) override;
  void setWindowContent(const std::string& id, const JSON& content) override;
  void closeWindow(const std::string& id, bool notify) override;
  bool isWindowVisible(const std::string& id) const override;
  std::optional<Rect> mainScreenVisibleFrame() const override;
  double mainScreenScale() const override;
  void playSound(const std::string& name) override;

  // Presses a key while the panel is visible; false when it is not.
  bool press(const std::string& id, const std::string& key);
  std::optional<JSON> content(const std::string& id) const;
  std::optional<Rect> frame(const std::string& id) const;

  // Told about every show and update of a panel (the terminal asker hooks in here).
  void setShownHandler(ShownHandler handler);

  // The user in a visible window: a button's action id, "return" or "escape" (the button carrying
  // that key), or kClose (the close button, which tells the closer). False when the window is not
  // on screen or nothing takes the press.
  bool pressWindow(const std::string& id, const std::string& press);
  // The window last brought front while it is still on screen; none otherwise.
  std::optional<std::string> keyWindow() const;
  std::optional<JSON> windowContent(const std::string& id) const;
  // Where the window was placed (bottom-left origin, as the screens are given); none without screens.
  std::optional<Rect> windowFrame(const std::string& id) const;
  void setKeyWindowHandler(KeyWindowHandler handler);

  // The action of the first enabled button of `content`, depth first, that carries `key`.
  static std::optional<std::string> actionForKey(const JSON& content, const std::string& key);

 private:
  struct Panel {
    std::string title;
    JSON content;
    std::optional<Rect> frame;
    KeyHandler onKey;
    bool visible = false;
  };

  struct Window {
    double width = 0;
    double height = 0;
    std::optional<Rect> frame;
    JSON content;
    WindowHandlers handlers;
    bool visible = false;
  };

  StandInMac& mac_;
  Journal& journal_;
  mutable std::mutex lock_;
  std::map<std::string, Panel> panels_;
  ShownHandler shown_;
  std::map<std::string, Window> windows_;
  std::string keyWindow_;
  KeyWindowHandler keyWindowShown_;
};

JSON rectJSON(const Rect& rect);

}  // namespace zidaz
