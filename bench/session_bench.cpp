// Three figures of the self-report and of Claude Code session control, each
// beside what it is measured against in the same run:
// - `yornzidaz --selftest` with the built-in Mac beside `yornzidaz
//   --pairing-link`, both in an empty home (wall time of the whole process);
// - "session.focus" for a session whose app is three processes up (a real
//   chain of this machine's processes) beside the three bare `ps` runs the walk
//   needs, through the same tool runner;
// - typing a reply of 4000 characters through a paced performer on the
//   manual clock: the longest single step on the main queue.
// The median of the rounds.
//
//   session_bench [--rounds N]

#include "base/dispatch.h"
#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "claude/claude_sessions.h"
#include "claude/testing/paced_typing.h"
#include "platform/posix/posix_tool_runner.h"
#include "platform/standin/standin_platform.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zidaz::bench {
namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double timedRun(PosixToolRunner& runner, const std::vector<std::string>& arguments) {
  TemporaryFolder home;
  auto start = Steady::now();
  ToolResult result = runner.run({.executable = ZIDAZ_AGENT_EXECUTABLE,
                                  .arguments = arguments,
                                  .timeLimit = 30,
                                  .environment = {"HOME=" + home.path().string(), "YORNZIDAZ_MAC=", "YORNZIDAZ_JOURNAL="}});
  double seconds = secondsSince(start);
  if (result.exitStatus != 0) {
    std::fprintf(stderr, "yornzidaz %s failed: %s\n", arguments.front().c_str(), result.errors.c_str());
    std::exit(1);
  }
  return seconds;
}

// sh → sh → sleep: the sleep's pid, whose app (this process) is three processes up.
struct Chain {
  pid_t outer = 0;
  int32_t inner = 0;
  int32_t session = 0;
  Chain() {
    std::string shell = "/bin/sh", flag = "-c", script = "/bin/sh -c 'sleep 60; :'; :";
    char* argv[] = {shell.data(), flag.data(), script.data(), nullptr};
    if (::posix_spawn(&outer, shell.c_str(), nullptr, nullptr, argv, environ) != 0) std::exit(1);
    inner = childOf(outer);
    session = childOf(inner);
  }
  // The shells go first, so that none lives to report its child's end.
  ~Chain() {
    ::kill(outer, SIGKILL);
    ::kill(inner, SIGKILL);
    ::kill(session, SIGKILL);
    ::waitpid(outer, nullptr, 0);
  }
  static int32_t childOf(int32_t parent) {
    for (int tries = 0; tries < 1000; ++tries) {
      std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
      int32_t child = 0;
      if (children >> child) return child;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fprintf(stderr, "no child process appeared\n");
    std::exit(1);
  }
};

}  // namespace
}  // namespace zidaz::bench

int main(int argc, char** argv) {
  using namespace zidaz;
  using namespace zidaz::bench;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

  PosixToolRunner runner;
  std::vector<double> selftest, pairing;
  for (int round = 0; round < rounds; ++round) {
    selftest.push_back(timedRun(runner, {"--selftest"}));
    pairing.push_back(timedRun(runner, {"--pairing-link"}));
  }
  std::printf("--selftest: %.1f ms; --pairing-link: %.1f ms (%.2fx)\n", median(selftest) * 1000,
              median(pairing) * 1000, median(selftest) / median(pairing));

  // Focus, against the same number of bare ps runs.
  ManualDispatcher dispatcher;
  TemporaryFolder home;
  Chain chain;
  StandInPlatform mac(dispatcher.clock(),
                      {.home = home.path(),
                       .description = JSON{{"workspace", {{"running", JSON::array({{{"pid", ::getpid()}, {"bundle", "com.apple.Terminal"}}})}}}}});
  std::filesystem::create_directories(home.path() / ".claude/sessions");
  writeFileAtomically(home.path() / ".claude/sessions/s.json", JSON{{"pid", chain.session}, {"sessionId", "s"}}.dump());
  ClaudeSessions sessions(home.path(), dispatcher.clock(), mac.processProbe);
  ClaudeSessions::MacReach reach{.dispatcher = dispatcher, .workspace = mac.workspace, .tools = runner, .ps = "/bin/ps",
                                 .accessibility = mac.accessibility, .defaults = mac.defaults,
                                 .isScreenLocked = [] { return false; }, .typing = {}};
  std::vector<double> focus, bare;
  const int32_t chainPids[] = {chain.session, chain.inner, chain.outer};
  for (int round = 0; round < rounds; ++round) {
    auto start = Steady::now();
    if (!sessions.focus(reach, "s")) {
      std::fprintf(stderr, "focus did not find the app\n");
      return 1;
    }
    focus.push_back(secondsSince(start));
    start = Steady::now();
    for (int32_t pid : chainPids) runner.run({.executable = "/bin/ps", .arguments = {"-o", "ppid=", "-p", std::to_string(pid)}, .timeLimit = 2});
    bare.push_back(secondsSince(start));
  }
  std::printf("session.focus, app three up: main held %.2f ms; three bare ps runs %.2f ms (%.2fx)\n",
              median(focus) * 1000, median(bare) * 1000, median(focus) / median(bare));

  // typeReply of 4000 characters: every step is one main task; the longest is what main is held.
  std::vector<double> longest;
  for (int round = 0; round < rounds; ++round) {
    testing::PacedTypist typist(dispatcher, mac.inputEvents);
    reach.typing = typist.typing();
    bool finished = false;
    double worst = 0;
    auto start = Steady::now();
    ClaudeSessions::typeReply(reach, std::string(4000, 'w'), [&](bool) { finished = true; });
    worst = secondsSince(start);
    while (!finished) {
      start = Steady::now();
      dispatcher.advance(testing::PacedTypist::kPause);
      worst = std::max(worst, secondsSince(start));
    }
    longest.push_back(worst);
  }
  std::printf("typeReply of 4000 characters: longest main step %.3f ms (limit 1 ms: %.2fx of it)\n",
              median(longest) * 1000, median(longest) / 0.001);
  return 0;
}
