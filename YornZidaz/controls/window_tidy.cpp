#include "controls/window_tidy.h"

#include <algorithm>
#include <cmath>

namespace zidaz {

namespace {

constexpr double kGap = 8;

// The rectangle split into k equal parts, along its width or its height, 8 points apart.
std::vector<DisplayRect> split(const DisplayRect& rect, int k, bool alongWidth) {
  std::vector<DisplayRect> parts;
  const double length = alongWidth ? rect.width : rect.height;
  const double part = (length - (k - 1) * kGap) / k;
  for (int i = 0; i < k; ++i) {
    const double offset = i * (part + kGap);
    parts.push_back(alongWidth ? DisplayRect{rect.x + offset, rect.y, part, rect.height}
                               : DisplayRect{rect.x, rect.y + offset, rect.width, part});
  }
  return parts;
}

}  // namespace

std::vector<DisplayRect> WindowTidy::tidySlots(int n, const DisplayRect& area) {
  if (n <= 0) return {};
  const DisplayRect inner{area.x + kInset, area.y + kInset, area.width - 2 * kInset, area.height - 2 * kInset};
  const bool sideBySide = inner.height <= inner.width;
  if (n == 1) return {inner};
  if (n == 2) return split(inner, 2, sideBySide);
  if (n == 3) {
    std::vector<DisplayRect> halves = split(inner, 2, sideBySide);
    std::vector<DisplayRect> slots = {halves[0]};
    for (const DisplayRect& part : split(halves[1], 2, inner.width < inner.height)) slots.push_back(part);
    return slots;
  }
  const int columns = static_cast<int>(std::ceil(std::sqrt(double(n))));
  const int rows = (n + columns - 1) / columns;
  std::vector<DisplayRect> slots;
  std::vector<DisplayRect> rowRects = split(inner, rows, false);
  for (int row = 0; row < rows; ++row) {
    const int count = row < rows - 1 ? columns : n - columns * (rows - 1);
    for (const DisplayRect& slot : split(rowRects[row], count, true)) slots.push_back(slot);
  }
  return slots;
}

std::map<DisplayID, DisplayRect> WindowTidy::usableFrames(const Windows& windows, std::optional<DisplayID> display) {
  std::map<DisplayID, DisplayRect> areas;
  for (DisplayID online : windows.platform().displays.onlineDisplays()) {
    if (display && online != *display) continue;
    if (auto frame = windows.zoneFrame(online, "fill")) areas.emplace(online, *frame);
  }
  return areas;
}

std::optional<std::string> WindowTidy::tidyWindows(Windows& windows, std::optional<DisplayID> display) {
  Platform& platform = windows.platform();
  if (!platform.accessibility.isTrusted()) return std::string(kMoveNeedsTrust);
  if (isScreenLocked(platform.windowServer)) return std::string(kLockedForMoving);
  std::map<DisplayID, DisplayRect> areas;
  windows.dispatcher().syncMain([&] { areas = usableFrames(windows, display); });
  std::map<DisplayID, std::vector<WindowFrame>> groups;
  for (WindowFrame& frame : windows.windowFrames())
    if (areas.contains(frame.display)) groups[frame.display].push_back(std::move(frame));
  if (groups.empty()) return "There are no windows to tidy on that screen.";

  Remembered remembered;
  for (auto& [id, group] : groups) {
    if (group.size() > kMostPerDisplay) group.resize(kMostPerDisplay);
    for (const DisplayRect& slot : tidySlots(static_cast<int>(group.size()), areas[id])) {
      // The slot takes the nearest window still free; on a tie the one further front.
      auto nearest = group.end();
      double best = 0;
      for (auto candidate = group.begin(); candidate != group.end(); ++candidate) {
        const double distance = std::hypot(candidate->frame.midX() - slot.midX(), candidate->frame.midY() - slot.midY());
        if (nearest == group.end() || distance < best) {
          nearest = candidate;
          best = distance;
        }
      }
      remembered.emplace_back(nearest->window, nearest->frame);
      windows.setWindowPositionAndSize(nearest->window, slot);
      group.erase(nearest);
    }
  }
  std::lock_guard guard(lock_);
  saved_ = std::move(remembered);
  savedAt_ = clock_.monotonic();
  ++generation_;
  return std::nullopt;
}

std::optional<std::string> WindowTidy::putWindowsBack(Windows& windows) {
  Platform& platform = windows.platform();
  if (isScreenLocked(platform.windowServer)) return std::string(kLockedForMoving);
  Remembered taken;
  std::optional<double> takenAt;
  uint64_t generation = 0;
  {
    std::lock_guard guard(lock_);
    taken = std::exchange(saved_, {});
    takenAt = std::exchange(savedAt_, std::nullopt);
    generation = generation_;
  }
  if (taken.empty()) return "There is nothing to put back.";
  Accessibility& accessibility = platform.accessibility;
  bool anyMoved = false;
  Remembered open;
  for (const auto& [window, frame] : taken) {
    auto position = Accessibility::pointValue(frame.x, frame.y);
    auto size = Accessibility::sizeValue(frame.width, frame.height);
    bool closed = false;
    if (position && size) {
      for (const char* name : {"AXPosition", "AXSize", "AXPosition"}) {
        const int result = accessibility.setAttribute(window, name, std::string_view(name) == "AXSize" ? *size : *position);
        anyMoved = anyMoved || result == Accessibility::kSuccess;
        closed = closed || result == Accessibility::kInvalidElement;
      }
    }
    if (!closed) open.emplace_back(window, frame);
  }
  if (!anyMoved) {
    // Nothing moved, so the tidy is not undone: keep it for another try, without the windows
    // that have closed since.
    taken = std::move(open);
    std::lock_guard guard(lock_);
    if (generation_ == generation && saved_.empty() && !taken.empty()) {
      saved_ = std::move(taken);
      savedAt_ = takenAt;
    }
  }
  return std::nullopt;
}

bool WindowTidy::canPutWindowsBack() const {
  std::lock_guard guard(lock_);
  return savedAt_ && !saved_.empty() && clock_.monotonic() - *savedAt_ < kOfferedSeconds;
}

}  // namespace zidaz
