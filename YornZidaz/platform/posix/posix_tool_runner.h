#pragma once

#include "platform/tool_runner.h"

namespace zidaz {

// Runs tools as child processes of this machine with posix_spawn. Each tool leads
// its own process group, inherits only its three standard streams, and starts
// with default signal handling and an empty signal mask. Its standard input is
// fed and its output and errors are drained together while it runs. When the
// time limit passes, the whole group receives SIGTERM and, after a short grace,
// SIGKILL. Once the tool itself has exited, the runner takes what is left in the
// pipes and returns, even when a process the tool left behind still holds them.
//
// The runner reaps only its own children; an agent that set SIGCHLD to SIG_IGN
// loses their exit statuses (exitStatus stays -1).
class PosixToolRunner final : public ToolRunner {
 public:
  // `terminationGrace`: seconds between SIGTERM and SIGKILL after the time limit.
  explicit PosixToolRunner(double terminationGrace = 0.5);

  // Safe to call from several threads at once. Never throws.
  ToolResult run(const ToolRequest& request) override;

 private:
  double terminationGrace_;
};

}  // namespace zidaz
