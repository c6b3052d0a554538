// The setup checks' refresh, which runs every second on main while the assistant is open, beside
// the one read it cannot avoid: with a 100 KiB ~/.claude/settings.json, SetupChecks::refresh against
// reading and parsing that file alone. On the built-in Mac with restarts allowed, so that the
// loginwindow probe is made too.

#include "app/setup_checks.h"
#include "base/file_io.h"
#include "claude/claude_hook.h"
#include "platform/testing/test_mac.h"

#include <benchmark/benchmark.h>

#include <string>

namespace zidaz::bench {
namespace {

// About 100 KiB of settings that are not ours: many permission rules, as a long-used settings file has.
std::string largeSettings() {
  JSON allow = JSON::array();
  for (int i = 0; allow.dump().size() < 100 * 1024; ++i) allow.push_back("Bash(npm run script-" + std::to_string(i) + ":*)");
  return JSON{{"permissions", {{"allow", allow}}}, {"theme", "dark"}}.dump(2);
}

struct Fixture {
  Fixture() {
    std::filesystem::create_directories(mac.home.path() / ".claude");
    writeFileAtomically(settings(), largeSettings());
    mac.defaults.set("restart.allowed", true);
    mac.defaults.set("cleanup.answered", true);
    mac.defaults.set("cleanup.folders", JSON::array({"Desktop", "Music"}));
  }
  std::filesystem::path settings() const { return mac.home.path() / ".claude/settings.json"; }

  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher, StandInMac::defaultDescription()};
  ClaudeHook hook{mac.home.path(), mac.platform.supportFolder()};
};

void BM_SetupChecksRefresh(benchmark::State& state) {
  Fixture fixture;
  SetupChecks checks(fixture.mac.platform, fixture.hook, fixture.dispatcher.main());
  for (auto _ : state) {
    checks.refresh();
    benchmark::DoNotOptimize(checks.claude);
  }
  if (!checks.control || !checks.claudeUsed || !checks.restart || !checks.cleanup)
    state.SkipWithError("the built-in Mac's flags are not what it grants");
}
BENCHMARK(BM_SetupChecksRefresh)->MinTime(0.3)->Unit(benchmark::kMicrosecond);

// Only reading and parsing the settings file, as the hook's check does.
void BM_ReadTheSettingsFile(benchmark::State& state) {
  Fixture fixture;
  const auto settings = fixture.settings();
  for (auto _ : state) {
    auto parsed = parseJSON(readFile(settings).value_or(""));
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ReadTheSettingsFile)->MinTime(0.3)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zidaz::bench

BENCHMARK_MAIN();
