#pragma once

// Two small services of the paired device: locking the screen with the
// system's lock-screen shortcut, and the names of the user's Shortcuts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidaz {

class InputEvents;
class PathMap;
class ToolRunner;

// How long the Shortcuts tool may take before its process group is ended.
inline constexpr double kShortcutsListLimit = 15;

// Types Control-Command-Q (key 12 down, then up); the text for the user when the
// events could not be made, or none. No trust or lock test: the shortcut works
// on any screen. Main queue, with the other injected input.
std::optional<std::string> lockScreen(InputEvents& events);

// The names the Shortcuts tool printed: one per line feed, trimmed of spaces and
// tabs, empty ones dropped, in the tool's order with duplicates kept.
std::vector<std::string> shortcutNames(std::string_view output);

// "/usr/bin/shortcuts list": its names, or an empty list when it cannot be
// started, prints no UTF-8, or outlives `timeLimit` (which is logged). What it
// writes to standard error is ignored. Blocks: call it on the work queue.
std::vector<std::string> listShortcuts(ToolRunner& tools, const PathMap& paths,
                                       double timeLimit = kShortcutsListLimit);

}  // namespace zidaz
