#pragma once

// Tidying: the frontmost windows of a display (or of every display) side by
// side in a grid over its usable area, with their earlier frames remembered so
// that they can be put back. Tidying and putting back run on a background
// queue (they hop to main for the screens and the window list); whether a
// put-back is offered is asked on main.

#include "base/dispatch.h"
#include "controls/windows.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zidaz {

class WindowTidy {
 public:
  // A put-back is offered for this long after a tidy.
  static constexpr double kOfferedSeconds = 1800;
  static constexpr size_t kMostPerDisplay = 6;
  static constexpr double kInset = 8;

  explicit WindowTidy(const Clock& clock) : clock_(clock) {}

  // The user's text when nothing was tidied; none on success, whether or not every app obeyed.
  std::optional<std::string> tidyWindows(Windows& windows, std::optional<DisplayID> display);
  // Moves the remembered windows back and forgets them. When no window took a move (every app
  // refusing, no trust), the frames stay remembered for a later try, unless a newer tidy has
  // replaced them meanwhile.
  std::optional<std::string> putWindowsBack(Windows& windows);
  // True within kOfferedSeconds of a tidy that remembered windows.
  bool canPutWindowsBack() const;

  // Main. The usable frame of each online display (only the given one when there is one).
  static std::map<DisplayID, DisplayRect> usableFrames(const Windows& windows, std::optional<DisplayID> display);
  // The n slots of a grid over the area, inset and spaced by 8 points.
  static std::vector<DisplayRect> tidySlots(int n, const DisplayRect& area);

 private:
  using Remembered = std::vector<std::pair<AXElement, DisplayRect>>;

  const Clock& clock_;
  // Guards the remembered frames; never held while windows move.
  mutable std::mutex lock_;
  Remembered saved_;
  std::optional<double> savedAt_;  // monotonic
  // Counts the tidies, so that a put-back that moved nothing knows whether a newer tidy came.
  uint64_t generation_ = 0;
};

}  // namespace zidaz
