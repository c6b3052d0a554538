// The sessions part of the state report (ClaudeSessions::list) as the device
// polls it: five busy Claude Code sessions whose transcripts are 2 MB each, the
// way an agent loop writes them (assistant tool calls, long tool results, now
// and then the user's words). Measured on first read (empty caches: every
// session's tail is read and walked for its last message and its open ask),
// on a cached read (nothing changed since the last poll), after each session
// has written one more line (what a really busy session costs each poll), and
// the session detail of GET "/v1/session" for one of them.

#include "base/dispatch.h"
#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "claude/claude_sessions.h"
#include "platform/posix/posix_process_probe.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <unistd.h>

namespace zidaz::bench {
namespace {

constexpr int kSessions = 5;
constexpr size_t kTranscriptBytes = 2 * 1024 * 1024;

JSON stamp(int second) {
  char text[40];
  std::snprintf(text, sizeof text, "2025-03-01T%02d:%02d:%02d.%03dZ", (second / 3600) % 24, (second / 60) % 60,
                second % 60, second % 1000);
  return text;
}

// One line of an agent loop; `step` decides what kind.
JSON transcriptLine(int step, std::mt19937& random) {
  JSON line = {{"sessionId", "s"},    {"cwd", "/Users/ann/code/shop"},    {"gitBranch", "main"},
               {"version", "2.0.1"},  {"uuid", std::to_string(random())}, {"timestamp", stamp(step)},
               {"isSidechain", false}};
  const std::string id = "toolu_" + std::to_string(step / 2);
  if (step % 40 == 0) {
    line["type"] = "user";
    line["message"] = {{"role", "user"}, {"content", "Now make the checkout page use the new tax rules, please."}};
  } else if (step % 2 == 1) {
    line["type"] = "assistant";
    JSON content = JSON::array();
    if (step % 6 == 1)
      content.push_back({{"type", "text"}, {"text", "Let me look at the tax module before changing it."}});
    content.push_back(
        {{"type", "tool_use"},
         {"id", id},
         {"name", step % 4 == 1 ? "Read" : "Bash"},
         {"input", {{"command", "swift test --filter TaxTests"}, {"file_path", "/Users/ann/code/shop/Tax.swift"}}}});
    line["message"] = {{"role", "assistant"},
                       {"model", "claude-sonnet-4-5"},
                       {"content", content},
                       {"usage",
                        {{"input_tokens", 12},
                         {"cache_creation_input_tokens", 900},
                         {"cache_read_input_tokens", 48'000},
                         {"output_tokens", 310}}}};
  } else {
    line["type"] = "user";
    // Tool output of 1 to 12 KB.
    std::string output;
    size_t size = 1024 + random() % (11 * 1024);
    while (output.size() < size) output += "Test Case '-[ShopTests.TaxTests testRounding]' passed (0.004 seconds).\n";
    line["message"] = {{"role", "user"},
                       {"content", JSON::array({{{"type", "tool_result"},
                                                 {"tool_use_id", "toolu_" + std::to_string(step / 2 - 1)},
                                                 {"content", output},
                                                 {"is_error", false}}})}};
  }
  return line;
}

// A home folder with five registered busy sessions of this process and their transcripts.
class SessionsHome {
 public:
  SessionsHome() {
    std::mt19937 random(7);
    std::filesystem::create_directories(home_.path() / ".claude/sessions");
    for (int i = 0; i < kSessions; ++i) {
      const std::string id = "5e55a0" + std::to_string(i) + "-b1c2-4d3e-8f90-0123456789ab";
      JSON entry = {{"pid", ::getpid()},
                    {"sessionId", id},
                    {"cwd", "/Users/ann/code/shop" + std::to_string(i)},
                    {"status", "busy"},
                    {"statusUpdatedAt", (SystemClock().now() - 5) * 1000},
                    {"startedAt", (SystemClock().now() - 3600) * 1000},
                    {"name", "Shop " + std::to_string(i)}};
      writeFileAtomically(home_.path() / ".claude/sessions" / (std::to_string(i) + ".json"), entry.dump());
      std::string text;
      for (; text.size() < kTranscriptBytes; ++nextStep_) text += transcriptLine(nextStep_, random).dump() + "\n";
      auto file = home_.path() / ".claude/projects/-Users-ann-code-shop" / (id + ".jsonl");
      std::filesystem::create_directories(file.parent_path());
      writeFileAtomically(file, text);
      transcripts_.push_back(file);
      ids_.push_back(id);
    }
  }

  const std::filesystem::path& home() const { return home_.path(); }
  const std::vector<std::string>& ids() const { return ids_; }

  // Every session writes the next line of its loop, as a busy session does between two polls.
  void appendToEach() {
    for (const auto& file : transcripts_) {
      std::ofstream stream(file, std::ios::app | std::ios::binary);
      stream << transcriptLine(nextStep_, random_).dump() << "\n";
    }
    ++nextStep_;
  }

 private:
  TemporaryFolder home_;
  std::vector<std::filesystem::path> transcripts_;
  std::vector<std::string> ids_;
  std::mt19937 random_{11};
  int nextStep_ = 0;  // the five transcripts run the same loop
};

SessionsHome& sessionsHome() {
  static SessionsHome home;
  return home;
}

bool listedAll(const std::vector<JSONObject>& records) {
  return records.size() == kSessions && records.front().contains("last");
}

void BM_SessionsFirstRead(benchmark::State& state) {
  SessionsHome& home = sessionsHome();
  SystemClock clock;
  PosixProcessProbe processes;
  for (auto _ : state) {
    ClaudeSessions sessions(home.home(), clock, processes);  // empty caches
    auto records = sessions.list();
    if (!listedAll(records)) {
      state.SkipWithError("the sessions were not listed with their last messages");
      break;
    }
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_SessionsFirstRead)->Unit(benchmark::kMillisecond)->MinTime(1);

void BM_SessionsCachedRead(benchmark::State& state) {
  SessionsHome& home = sessionsHome();
  SystemClock clock;
  PosixProcessProbe processes;
  ClaudeSessions sessions(home.home(), clock, processes);
  sessions.list();
  for (auto _ : state) {
    auto records = sessions.list();
    if (!listedAll(records)) {
      state.SkipWithError("the sessions were not listed with their last messages");
      break;
    }
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_SessionsCachedRead)->Unit(benchmark::kMicrosecond)->MinTime(1);

void BM_SessionsAfterEachWroteALine(benchmark::State& state) {
  SessionsHome& home = sessionsHome();
  SystemClock clock;
  PosixProcessProbe processes;
  ClaudeSessions sessions(home.home(), clock, processes);
  sessions.list();
  for (auto _ : state) {
    state.PauseTiming();
    home.appendToEach();
    state.ResumeTiming();
    benchmark::DoNotOptimize(sessions.list());
  }
}
BENCHMARK(BM_SessionsAfterEachWroteALine)->Unit(benchmark::kMillisecond)->MinTime(1);

void BM_SessionDetail(benchmark::State& state) {
  SessionsHome& home = sessionsHome();
  SystemClock clock;
  PosixProcessProbe processes;
  ClaudeSessions sessions(home.home(), clock, processes);
  for (auto _ : state) {
    auto detail = sessions.detail(home.ids().front());
    if (!detail || !detail->contains("messages")) {
      state.SkipWithError("no detail");
      break;
    }
    benchmark::DoNotOptimize(detail);
  }
}
BENCHMARK(BM_SessionDetail)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace
}  // namespace zidaz::bench

BENCHMARK_MAIN();
