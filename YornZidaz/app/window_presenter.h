#pragma once

// What a window of the app needs from the windows service: a page of the view
// vocabulary shown in the window of an id at a size, replaced in place, closed,
// and the presses of its buttons handed back by action id. The update window
// is written against it; the composition root connects it to the platform's
// windows. Main thread.

#include "ui/view.h"

#include <functional>
#include <string>

namespace zidaz {

class WindowPresenter {
 public:
  using Press = std::function<void(const std::string& action)>;

  virtual ~WindowPresenter() = default;
  // Shows `page` in the window `id` of `size` points: made and centred on first use, its content
  // replaced when it is already there, and brought to the front (key). Each press of a button of the
  // page calls `onPress` on main with the button's action id, until the next present or close.
  virtual void present(const std::string& id, Size size, const View& page, Press onPress) = 0;
  // Orders the window out; it is made again (not centred again) by the next present.
  virtual void close(const std::string& id) = 0;
};

}  // namespace zidaz
