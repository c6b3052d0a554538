#pragma once

#include "platform/tool_runner.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zidaz {

// macOS system locations ("/Applications", "/Library", "/usr/bin/pmset", ...)
// as they are found on this machine. The home folder is never mapped.
class PathMap {
 public:
  virtual ~PathMap() = default;
  // A folder or file of the Mac's system domain.
  virtual std::filesystem::path system(std::string_view macPath) const = 0;
  // A command-line tool by its macOS path: the tool itself where this machine
  // has one that behaves alike (/bin/sh), else its stand-in program.
  virtual std::filesystem::path tool(std::string_view macPath) const = 0;
  // Environment entries ("NAME=value") under which the Mac's own commands resolve in a shell
  // the agent starts (a user's shell action that calls pmset, say).
  virtual std::vector<std::string> toolEnvironment() const { return {}; }

  // A run of the Mac's tool at `macPath`: the tool as found here, under toolEnvironment.
  ToolRequest toolRequest(std::string_view macPath, std::vector<std::string> arguments, double timeLimit) const {
    return {.executable = tool(macPath),
            .arguments = std::move(arguments),
            .timeLimit = timeLimit,
            .environment = toolEnvironment()};
  }
};

}  // namespace zidaz
