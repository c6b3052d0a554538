#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

struct ToolResult {
  bool launched = false;   // the child process started
  bool timedOut = false;   // the time limit ran out and the tool was ended
  int exitStatus = -1;     // the exit status when it exited normally, else -1
  int signal = 0;          // the signal that ended it, else 0
  std::string output;      // everything it wrote to standard output
  std::string errors;      // everything it wrote to standard error

  bool succeeded() const { return launched && !timedOut && exitStatus == 0; }
};

struct ToolRequest {
  std::filesystem::path executable;
  std::vector<std::string> arguments;        // without argument 0
  double timeLimit = 30;                      // seconds of real time
  std::optional<std::string> input;           // standard input; /dev/null when none
  std::optional<std::filesystem::path> workingDirectory;
  bool mergeErrors = false;                   // standard error goes to the output, in order
  std::vector<std::string> environment;       // "NAME=value" entries added to (or replacing) the agent's own
};

// Runs command-line tools as child processes, each in its own process group;
// output is drained while the tool runs, so a large output never blocks it, and
// a tool that outlives its limit is ended together with its children.
class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  virtual ToolResult run(const ToolRequest& request) = 0;
};

}  // namespace zidaz
