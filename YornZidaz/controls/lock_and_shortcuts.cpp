#include "controls/lock_and_shortcuts.h"

#include "base/log.h"
#include "base/text.h"
#include "platform/input_events.h"
#include "platform/path_map.h"
#include "platform/tool_runner.h"

namespace zidaz {

namespace {

constexpr uint16_t kKeyQ = 12;

}  // namespace

std::optional<std::string> lockScreen(InputEvents& events) {
  constexpr uint64_t flags = InputEvents::kControlFlag | InputEvents::kCommandFlag;
  if (!events.postKey(kKeyQ, true, flags) || !events.postKey(kKeyQ, false, flags))
    return "The Mac could not be locked.";
  return std::nullopt;
}

std::vector<std::string> shortcutNames(std::string_view output) {
  std::vector<std::string> names;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    names.emplace_back(line.substr(first, line.find_last_not_of(" \t") - first + 1));
  }
  return names;
}

std::vector<std::string> listShortcuts(ToolRunner& tools, const PathMap& paths, double timeLimit) {
  const ToolResult result = tools.run(paths.toolRequest("/usr/bin/shortcuts", {"list"}, timeLimit));
  if (result.timedOut) {
    logLine("the Shortcuts tool did not finish its list in time and was stopped");
    return {};
  }
  if (!result.launched || !isValidUTF8(result.output)) return {};
  return shortcutNames(result.output);
}

}  // namespace zidaz
