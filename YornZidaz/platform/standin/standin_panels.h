#pragma once

#include "platform/panels.h"
#include "platform/standin/standin_mac.h"

#include <map>
#include <mutex>

namespace zidaz {

// The stand-in's panels: each shown panel is kept with its content, frame and
// key handler, and every show, hide and sound goes to the journal. A test (or
// the terminal asker) presses keys on a visible panel as the user would.
// The screens come from the "panels" section's "screens" list.
class StandInPanels final : public Panels {
 public:
  static constexpr char kSection[] = "panels";
  // A built-in display with the menu bar and an external display to its right.
  static JSON defaultSection();

  using ShownHandler = std::function<void(const std::string& id, const std::string& title, const JSON& content)>;

  StandInPanels(StandInMac& mac, Journal& journal);

  void show(const std::string& id, const std::string& title, const JSON& content, std::optional<Rect> frame,
            KeyHandler onKey) override;
  void update(const std::string& id, const JSON& content) override;
  void orderOut(const std::string& id) override;
  bool isVisible(const std::string& id) const override;
  std::optional<Rect> mainScreenVisibleFrame() const override;
  double mainScreenScale() const override;
  void playSound(const std::string& name) override;

  // Presses a key while the panel is visible; false when it is not.
  bool press(const std::string& id, const std::string& key);
  std::optional<JSON> content(const std::string& id) const;
  std::optional<Rect> frame(const std::string& id) const;

  // Told about every show and update of a panel (the terminal asker hooks in here).
  void setShownHandler(ShownHandler handler);

 private:
  struct Panel {
    std::string title;
    JSON content;
    std::optional<Rect> frame;
    KeyHandler onKey;
    bool visible = false;
  };

  StandInMac& mac_;
  Journal& journal_;
  mutable std::mutex lock_;
  std::map<std::string, Panel> panels_;
  ShownHandler shown_;
};

JSON rectJSON(const Rect& rect);

}  // namespace zidaz
