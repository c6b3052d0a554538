#pragma once

// The user's own buttons on the device: saving the list the device edits, and
// running one entry. The device may rename, re-icon, reorder and remove shell
// actions, but never add one or change its command: shell commands come only
// from config.json on the Mac.

#include "base/json.h"
#include "zidaz/zidaz_config.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zidaz {

class PathMap;
class ToolRunner;

// The first entry whose id equals `id` exactly.
const CustomAction* findCustomAction(const std::vector<CustomAction>& actions, const std::string& id);

// The new list from the device's entries (objects), keeping stored shell actions' commands.
std::vector<CustomAction> savedCustomActions(const std::vector<CustomAction>& current, const std::vector<JSON>& entries);

struct CustomActionRun {
  bool succeeded = false;
  std::string output;
};

// Runs the action as one child process with a 20 s limit; blocks its thread.
CustomActionRun runCustomAction(const CustomAction& action, ToolRunner& tools, const PathMap& paths,
                                double timeLimit = 20);

}  // namespace zidaz
