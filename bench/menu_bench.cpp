// The status menu's refresh beside what it cannot avoid: with 20 devices heard from, 40 custom
// actions and a 100 KiB ~/.claude/settings.json, menuWillOpen against reading and decoding those two
// files alone.

#include "app/status_menu.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file_io.h"
#include "manual_agent.h"
#include "zidaz/input/input_performer.h"
#include "zidaz/trust/request_verifier.h"

#include <benchmark/benchmark.h>

#include <string>

namespace zidaz::bench {
namespace {

JSON fortyActions() {
  JSON actions = JSON::array();
  for (int i = 0; i < 40; ++i)
    actions.push_back({{"id", "a" + std::to_string(i)}, {"title", "Action " + std::to_string(i)},
                       {"kind", i % 2 ? "url" : "shell"}, {"command", "https://example.com/" + std::to_string(i)},
                       {"icon", "star"}});
  return actions;
}

// About 100 KiB of settings that are not ours: many permission rules, as a long-used settings file has.
std::string largeSettings() {
  JSON allow = JSON::array();
  for (int i = 0; allow.dump().size() < 100 * 1024; ++i) allow.push_back("Bash(npm run script-" + std::to_string(i) + ":*)");
  return JSON{{"permissions", {{"allow", allow}}}, {"theme", "dark"}}.dump(2);
}

struct Fixture {
  Fixture() : manual(fortyActions()) {
    std::filesystem::create_directories(manual.mac.home.path() / ".claude");
    writeFileAtomically(manual.mac.home.path() / ".claude/settings.json", largeSettings());
    for (int i = 0; i < 20; ++i) hear("iPad " + std::to_string(i));
  }

  void hear(const std::string& device) {
    const std::string time = std::to_string(static_cast<long long>(manual.dispatcher.clock().now()));
    const std::string nonce = "bench-device-nonce-" + device;
    HTTPRequest request{"GET", "/v1/none", {}, {}};
    const auto key = *base64Decode(manual.agent->config().key);
    request.headers = {{"x-yorn-time", time},
                       {"x-yorn-nonce", nonce},
                       {"x-yorn-sign", hexString(crypto::hmacSha256(key, RequestVerifier::signedMessage(request, time, nonce)))},
                       {"x-yorn-device", device}};
    manual.agent->handleRequest(std::move(request), [](HTTPResponse) {});
    manual.dispatcher.runUntilIdle();
  }

  ManualAgent manual;
  InputPerformer input{manual.mac.platform, manual.dispatcher};
  std::unique_ptr<Queue> queue = manual.dispatcher.makeConcurrentQueue("bench");
  StatusMenu menu{*manual.agent, input, *queue};
};

void BM_MenuWillOpen(benchmark::State& state) {
  Fixture fixture;
  size_t rows = 0;
  for (auto _ : state) {
    fixture.menu.menuWillOpen();
    const auto items = fixture.menu.items();
    rows = 0;
    for (const auto& item : items) rows += item.title.starts_with("    ");
  }
  if (rows != 20) state.SkipWithError("the 20 devices are not listed");
}
BENCHMARK(BM_MenuWillOpen)->MinTime(0.3);

// Only reading and decoding config.json (strictly, as the refresh does) and the settings file.
void BM_ReadTheTwoFiles(benchmark::State& state) {
  Fixture fixture;
  const auto config = ZidazConfig::fileURL(fixture.manual.mac.platform.supportFolder());
  const auto settings = fixture.manual.mac.home.path() / ".claude/settings.json";
  for (auto _ : state) {
    auto decoded = ZidazConfig::fromJSON(parseJSON(readFile(config).value_or("")).value_or(JSON()));
    auto parsed = parseJSON(readFile(settings).value_or(""));
    benchmark::DoNotOptimize(decoded);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ReadTheTwoFiles)->MinTime(0.3);

}  // namespace
}  // namespace zidaz::bench

BENCHMARK_MAIN();
