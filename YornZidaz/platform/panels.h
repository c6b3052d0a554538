#pragma once

// Floating panels of the application (AppKit panels with declarative content),
// and the system sounds they play. The content is a view model (JSON) that the
// renderer can draw; keys the user presses while a panel is key come back
// through its key handler.

#include "base/json.h"

#include <functional>
#include <optional>
#include <string>

namespace zidaz {

// A rectangle in screen points, bottom-left origin as AppKit uses it.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;
};

class Panels {
 public:
  // Keys a panel reacts to: "return" (the default button) and "escape" (the cancel button).
  using KeyHandler = std::function<void(const std::string& key)>;

  virtual ~Panels() = default;

  // Makes the panel on first use (later calls reuse it), sets its title and
  // content, gives it `frame` when one is given, orders it to the front
  // regardless and makes it the key window.
  virtual void show(const std::string& id, const std::string& title, const JSON& content,
                    std::optional<Rect> frame, KeyHandler onKey) = 0;
  // Redraws the content of an existing panel in place; a panel never shown is left alone.
  virtual void update(const std::string& id, const JSON& content) = 0;
  // Hides the panel; it keeps its content and can be shown again.
  virtual void orderOut(const std::string& id) = 0;
  virtual bool isVisible(const std::string& id) const = 0;

  // The visible frame of the main screen (or of the first screen when none is main); none without screens.
  virtual std::optional<Rect> mainScreenVisibleFrame() const = 0;
  // The backing scale factor of the main screen (or of the first screen): pixels per point; 1 without screens.
  virtual double mainScreenScale() const = 0;
  // Plays the system sound with this name ("Glass").
  virtual void playSound(const std::string& name) = 0;
};

}  // namespace zidaz
