#pragma once

// Floating panels and windows of the application (AppKit panels and windows
// with declarative content), and the system sounds they play. The content is a
// view model (JSON) that the renderer can draw; keys the user presses while a
// panel is key come back through its key handler, and what the user does in a
// window (a button, Return, Escape, the close button) through the window's
// handlers.
//
// Threading: every call is made on the main thread, and the handlers are called
// there, never while the service holds a lock of its own: a handler may call
// the service again.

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

  // A window's answers to the user.
  struct WindowHandlers {
    // A button was pressed, by its action id. The Return and Escape keys press the enabled button
    // of the content that carries that key ("return", "escape"); without one they do nothing.
    std::function<void(const std::string& action)> onPress;
    // The window closed: its close button, or closeWindow asked to tell. The closer runs once
    // the window has left the screen; it may open or front the window again.
    std::function<void()> onClose;
  };

  // Makes a new window with this id (titled and closable; not resizable, no title shown),
  // replacing any window of that id without telling its closer, with a content area of
  // `width` x `height` points centred on the main screen's visible frame, and this content. It
  // is not on screen until frontWindow.
  virtual void openWindow(const std::string& id, double width, double height, const JSON& content,
                          WindowHandlers handlers) = 0;
  // Orders the window front regardless and makes it key; it keeps its place, content and size,
  // also after it was closed. False when no window has this id.
  virtual bool frontWindow(const std::string& id) = 0;
  // Replaces the content of the window in place, on screen or not; a window never opened is left alone.
  virtual void setWindowContent(const std::string& id, const JSON& content) = 0;
  // Closes the window: it leaves the screen and is kept, so frontWindow shows it again. With
  // `notify` its closer runs first; without, it does not. A window that is not on screen is left alone.
  virtual void closeWindow(const std::string& id, bool notify) = 0;
  virtual bool isWindowVisible(const std::string& id) const = 0;

  // The visible frame of the main screen (or of the first screen when none is main); none without screens.
  virtual std::optional<Rect> mainScreenVisibleFrame() const = 0;
  // The backing scale factor of the main screen (or of the first screen): pixels per point; 1 without screens.
  virtual double mainScreenScale() const = 0;
  // Plays the system sound with this name ("Glass").
  virtual void playSound(const std::string& name) = 0;
};

}  // namespace zidaz
