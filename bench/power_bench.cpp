// Keep-awake and the Shortcuts list as they cost the agent: one `Power.apply` in
// "claude" mode with twenty running sessions (it runs on main every 20 s), and
// GET "/v1/shortcuts" with 200 names beside its two parts measured in the same
// run: a ping round trip and one bare run of the stand-in tool through the runner.

#include "base/dispatch.h"
#include "base/file_io.h"
#include "claude/claude_sessions.h"
#include "controls/lock_and_shortcuts.h"
#include "controls/power.h"
#include "loopback_agent.h"
#include "loopback_client.h"
#include "platform/testing/test_mac.h"
#include "round_trips.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <unistd.h>

namespace zidaz::bench {
namespace {

using Steady = std::chrono::steady_clock;

constexpr int kSessions = 20;
constexpr int kShortcuts = 200;

// Twenty registered sessions of this process, one of them busy, each with a short transcript.
void writeSessions(const std::filesystem::path& home) {
  for (int i = 0; i < kSessions; ++i) {
    const std::string id = "5e55a0" + std::to_string(i) + "-b1c2-4d3e-8f90-0123456789ab";
    const JSON entry = {{"pid", ::getpid()},
                        {"sessionId", id},
                        {"cwd", "/Users/ann/code/app" + std::to_string(i)},
                        {"status", i == kSessions - 1 ? "busy" : "idle"},
                        {"statusUpdatedAt", (SystemClock().now() - 60 * i) * 1000},
                        {"name", "App " + std::to_string(i)}};
    writeFileAtomically(home / ".claude/sessions" / (std::to_string(i) + ".json"), entry.dump());
    std::string transcript;
    for (int line = 0; line < 20; ++line)
      transcript += JSON{{"type", line % 2 ? "assistant" : "user"},
                         {"timestamp", "2025-03-01T10:00:00.000Z"},
                         {"message", {{"role", line % 2 ? "assistant" : "user"}, {"content", "Run the tests again."}}}}
                        .dump() +
                    "\n";
    writeFileAtomically(home / ".claude/projects/-Users-ann-code-app" / (id + ".jsonl"), transcript);
  }
}

void BM_PowerApplyClaudeTwentySessions(benchmark::State& state) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher);
  std::filesystem::create_directories(mac.home.path() / ".claude/sessions");
  std::filesystem::create_directories(mac.home.path() / ".claude/projects/-Users-ann-code-app");
  writeSessions(mac.home.path());
  ClaudeSessions sessions(mac.home.path(), dispatcher.clock(), mac.processProbe);
  Power power(mac.platform, dispatcher, [&sessions] { return sessions.list(); });
  power.setMode(Power::Mode::claude);  // warms the caches
  if (!power.isHolding() || sessions.list().size() != kSessions) {
    state.SkipWithError("the twenty sessions were not listed with one busy");
    return;
  }
  for (auto _ : state) power.apply();
  state.counters["sessions"] = kSessions;
}
BENCHMARK(BM_PowerApplyClaudeTwentySessions)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

JSON shortcutsMac() {
  JSON names = JSON::array();
  for (int i = 0; i < kShortcuts; ++i) names.push_back("Shortcut number " + std::to_string(i));
  return {{"shortcuts", {{"names", names}}}};
}

// The route, then its two parts, each timed alone, so the ratio compares figures of one run; and
// listShortcuts as the route runs it, beside the bare tool. The ping right after the route's reply
// finds the agent's network loop still polling for more work (it polls for a moment after each
// piece of work before it sleeps), so it pays no wake-up; the route's request, which follows the
// client's own tool runs, does. A second ping after the bare tool meets an agent as idle as the
// route's request does, as every request of a device does: "ratio_idle_ping" compares with it.
void BM_ShortcutsBesideItsParts(benchmark::State& state) {
  LoopbackAgent agent(0, shortcutsMac());
  if (!agent.ready()) {
    state.SkipWithError(("the agent did not become ready: " + agent.status()).c_str());
    return;
  }
  SignedRequests shortcuts(state, "GET", "/v1/shortcuts", {}, false);
  const std::string ping = requestText("GET", "/v1/ping");
  // The bare tool: what the route runs, through a runner of its own, with the same description.
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, shortcutsMac(), testing::Described::inFile);
  ToolRequest tool;
  tool.executable = mac.paths.tool("/usr/bin/shortcuts");
  tool.arguments = {"list"};
  tool.environment = mac.paths.toolEnvironment();

  double pingSeconds = 0, toolSeconds = 0, idlePingSeconds = 0, shortcutsSeconds = 0, listSeconds = 0;
  std::string reply;
  auto timed = [](double& total, auto&& step) {
    const auto start = Steady::now();
    const bool ok = step();
    total += std::chrono::duration<double>(Steady::now() - start).count();
    return ok;
  };
  for (auto _ : state) {
    const std::string& request = shortcuts.next();
    auto listed = [](const std::string& text) { return text.find("Shortcut number 199") != std::string::npos; };
    const bool ok =
        timed(shortcutsSeconds, [&] { return exchange(agent.port(), request, reply) == 200 && listed(reply); }) &&
        timed(pingSeconds, [&] { return exchange(agent.port(), ping, reply) == 200; }) &&
        timed(toolSeconds, [&] { return listed(mac.tools.run(tool).output); }) &&
        timed(idlePingSeconds, [&] { return exchange(agent.port(), ping, reply) == 200; }) &&
        timed(listSeconds, [&] { return listShortcuts(mac.tools, mac.paths).size() == kShortcuts; });
    if (!ok) {
      state.SkipWithError("an exchange or the tool failed");
      return;
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ping_us"] = pingSeconds / runs * 1e6;
  state.counters["tool_us"] = toolSeconds / runs * 1e6;
  state.counters["shortcuts_us"] = shortcutsSeconds / runs * 1e6;
  state.counters["list_us"] = listSeconds / runs * 1e6;
  state.counters["ping_idle_us"] = idlePingSeconds / runs * 1e6;
  state.counters["ratio"] = shortcutsSeconds / (pingSeconds + toolSeconds);
  state.counters["ratio_idle_ping"] = shortcutsSeconds / (idlePingSeconds + toolSeconds);
}
BENCHMARK(BM_ShortcutsBesideItsParts)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1);

}  // namespace
}  // namespace zidaz::bench

BENCHMARK_MAIN();
