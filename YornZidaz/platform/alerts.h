#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zidaz {

// One modal alert of the application: a message, an informative text and its
// buttons in order, the first being the default.
struct Alert {
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
};

// The application's modal alerts (AppKit's standard alert, default style).
// show() returns at once; the answer comes later, on main, as the index of the
// button chosen, so the agent keeps serving while the alert waits. An alert
// that is never answered calls nothing. Main thread.
class Alerts {
 public:
  using Answer = std::function<void(size_t button)>;

  virtual ~Alerts() = default;
  virtual void show(Alert alert, Answer onAnswer) = 0;
};

}  // namespace zidaz
