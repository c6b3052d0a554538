#include "health/system_fixes.h"

#include "platform/path_map.h"
#include "platform/tool_runner.h"

#include <algorithm>

namespace zidaz {

namespace {

struct FixStep {
  const char* tool;            // nullptr: no such step
  const char* arguments[3];    // unused places are nullptr
};

struct Fix {
  const char* name;
  FixStep steps[2];
};

// Steps run in order; the first that fails ends the fix.
constexpr Fix kFixes[] = {
    {"dock", {{"/usr/bin/killall", {"Dock"}}, {}}},
    {"finder", {{"/usr/bin/killall", {"Finder"}}, {}}},
    {"menubar", {{"/usr/bin/killall", {"SystemUIServer", "ControlCenter"}}, {}}},
    {"previews", {{"/usr/bin/qlmanage", {"-r", "cache"}}, {"/usr/bin/qlmanage", {"-r"}}}},
};

}  // namespace

std::optional<std::string> runFix(std::string_view name, ToolRunner& tools, const PathMap& paths, double stepLimit) {
  const Fix* fix = std::find_if(std::begin(kFixes), std::end(kFixes), [&](const Fix& f) { return name == f.name; });
  if (fix == std::end(kFixes)) return "Vantrel Zidaz does not know that fix.";
  for (const FixStep& step : fix->steps) {
    if (!step.tool) break;
    ToolRequest request;
    request.executable = paths.tool(step.tool);
    for (const char* argument : step.arguments)
      if (argument) request.arguments.emplace_back(argument);
    request.timeLimit = stepLimit;
    request.environment = paths.toolEnvironment();
    // What the tool prints is not wanted; the runner drains it so the tool never blocks on a full pipe.
    ToolResult result = tools.run(request);
    if (!result.launched) return "The Mac could not do that.";
    if (result.timedOut) return "That took too long, so it was stopped.";
    if (result.exitStatus != 0) return "The Mac could not do that.";
  }
  return std::nullopt;
}

}  // namespace zidaz
