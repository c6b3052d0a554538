// The clean-up report as the device polls it: built under the engine's lock on
// the main thread from thirteen finder stages of 200 items each (the logs stage,
// the scan's own, has its one item), at rest and while scans publish their
// groups on the engine's queue. The target is under 1 ms a report.

#include "base/dispatch.h"
#include "cleanup/deep_clean.h"
#include "platform/testing/test_mac.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace zidaz::bench {
namespace {

constexpr int kItemsPerStage = 200;

DeepClean::Finders finders(const std::string& home) {
  auto many = [home](const char* stage) {
    return [home, stage](const DeepClean::IdMaker& ids) {
      std::vector<DeepClean::Item> items;
      for (int i = 0; i < kItemsPerStage; ++i) {
        DeepClean::Item item;
        item.id = ids();
        item.name = std::string(stage) + " item " + std::to_string(i);
        item.url = home + "/Library/" + stage + "/" + std::to_string(i);
        item.place = "~/Library/" + std::string(stage) + "/" + std::to_string(i);
        item.bytes = 1'000'000 + i;
        if (i % 3 == 0) item.note = "Downloaded March 2024";
        if (std::string(stage) == "apps") {
          item.bundleID = "com.example.app" + std::to_string(i);
          item.lastUsed = 1'700'000'000.5;
          item.leftovers = {{home + "/Library/Caches/app" + std::to_string(i), 4096},
                            {home + "/Library/Preferences/app" + std::to_string(i) + ".plist", 512}};
        }
        items.push_back(std::move(item));
      }
      return items;
    };
  };
  auto manyFromWalk = [many](const char* stage) {
    return [finder = many(stage)](const std::vector<DeepClean::WalkEntry>&, const DeepClean::IdMaker& ids) {
      return finder(ids);
    };
  };
  DeepClean::Finders made;
  made.appCaches = many("caches");
  made.developerCaches = many("dev");
  made.oldDownloads = many("downloads");
  made.installers = many("installers");
  made.projectFiles = many("projects");
  made.aiModels = many("ai");
  made.walkHome = [] { return std::vector<DeepClean::WalkEntry>(); };
  made.duplicates = manyFromWalk("duplicates");
  made.large = manyFromWalk("large");
  made.orphans = many("orphans");
  made.mail = many("mail");
  made.archives = many("archives");
  made.backups = many("backups");
  made.apps = many("apps");
  made.sizeOf = [](const std::string& path, double) -> int64_t { return path.ends_with("/Library/Logs") ? 9'000'000 : 0; };
  return made;
}

// The report of a finished scan; the calling thread is main. Argument "text" 0: the report as JSON
// (DeepClean::state), 1: as the text the route sends (DeepClean::stateText).
void BM_CleanupReport(benchmark::State& state) {
  const bool text = state.range(0) == 1;
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher);
  DeepClean engine(mac.platform, dispatcher, nullptr, finders(mac.home.path().string()));
  engine.state(true);
  dispatcher.runUntilIdle();
  size_t items = 0;
  const JSON report = engine.state(false);
  for (const auto& group : report["groups"]) items += group["items"].size();
  for (auto _ : state) {
    if (text) benchmark::DoNotOptimize(engine.stateText(false));
    else benchmark::DoNotOptimize(engine.state(false));
  }
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_CleanupReport)->ArgName("text")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// The same report while scans run one after another on the engine's queue and publish their groups.
void BM_CleanupReportWhileScanning(benchmark::State& state) {
  const bool text = state.range(0) == 1;
  AsioDispatcher dispatcher;
  testing::TestMac mac(dispatcher);
  DeepClean engine(mac.platform, dispatcher, nullptr, finders(mac.home.path().string()));
  int64_t scanningReports = 0;
  for (auto _ : state) {
    bool scanning = false;
    if (text) scanning = engine.stateText(false).find("\"scanning\":true") != std::string::npos;
    else scanning = engine.state(false)["scanning"] == true;
    if (scanning) ++scanningReports;
    else engine.state(true);
  }
  state.counters["duringScan"] = static_cast<double>(scanningReports) / static_cast<double>(state.iterations());
  // The scan under way ends before the engine goes.
  while (engine.state(false)["scanning"] == true) dispatcher.sleep(0.01);
  dispatcher.shutdown();
}
BENCHMARK(BM_CleanupReportWhileScanning)->ArgName("text")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
}  // namespace zidaz::bench

BENCHMARK_MAIN();
