#pragma once

// The one-tap repairs of the Mac's desktop: "dock", "finder" and "menubar" stop
// those system processes (macOS starts them again), "previews" resets the file
// previews. Each is one or two short runs of a system tool.

#include <optional>
#include <string>
#include <string_view>

namespace zidaz {

class PathMap;
class ToolRunner;

// Seconds each step of a fix may take before it is stopped.
inline constexpr double kFixStepLimit = 15;

// Runs the fix of that name (compared exactly); none on success, else the
// sentence for the user. Blocks for up to `stepLimit` seconds a step; keeps no state.
std::optional<std::string> runFix(std::string_view name, ToolRunner& tools, const PathMap& paths,
                                  double stepLimit = kFixStepLimit);

}  // namespace zidaz
