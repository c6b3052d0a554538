#pragma once

// A console reporter that also keeps what each benchmark measured, so that a
// benchmark program can print ratios and sums of its own figures after the
// run: the real time per iteration in microseconds, and the counters, by
// benchmark name.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidaz::bench {

class KeptFigures : public benchmark::ConsoleReporter {
 public:
  // Colours on a terminal and counters after each line, as Google Benchmark's
  // own console reporter shows them without flags (a display reporter of one's
  // own takes the place of the one that --benchmark_format and --benchmark_color choose).
  KeptFigures() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // Repetitions of one benchmark are kept as their mean.
      Kept& kept = kept_[run.benchmark_name()];
      kept.microseconds += run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
      for (const auto& [name, counter] : run.counters) kept.counters[name] += counter.value;
      ++kept.runs;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The real time per iteration, in microseconds, of the first benchmark whose
  // name is `prefix` or starts with `prefix` and a slash ("BM_Verify/replay_table:300");
  // none when it did not run, was filtered out or failed.
  std::optional<double> microseconds(std::string_view prefix) const {
    const Kept* kept = find(prefix);
    if (!kept) return std::nullopt;
    return kept->microseconds / kept->runs;
  }

  // The counter `name` of that benchmark, as the table shows it.
  std::optional<double> counter(std::string_view prefix, const std::string& name) const {
    const Kept* kept = find(prefix);
    if (!kept || !kept->counters.count(name)) return std::nullopt;
    return kept->counters.at(name) / kept->runs;
  }

 private:
  struct Kept {
    double microseconds = 0;             // summed over the runs
    std::map<std::string, double> counters;  // summed over the runs
    int runs = 0;
  };

  const Kept* find(std::string_view prefix) const {
    for (const auto& [name, kept] : kept_) {
      const bool matches = name == prefix || (name.size() > prefix.size() && name.starts_with(prefix) &&
                                              name[prefix.size()] == '/');
      if (matches && kept.runs > 0) return &kept;
    }
    return nullptr;
  }

  std::map<std::string, Kept> kept_;
};

// Runs the benchmarks that the command line selects with `figures` as the
// console reporter, for a main() that prints a summary afterwards. Returns
// false when the command line holds arguments that Google Benchmark does not know.
inline bool runBenchmarks(int& argc, char** argv, KeptFigures& figures) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&figures);
  benchmark::Shutdown();
  return true;
}

}  // namespace zidaz::bench
