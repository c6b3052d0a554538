// What a device waits for of the apps: an icon drawn into its PNG on main (it asks for some
// twenty in a row), the installed apps read from their bundles, and what the running and playing
// apps add to the state report built on main for every state reply.

#include "base/temporary_folder.h"
#include "controls/app_icons.h"
#include "controls/installed_apps.h"
#include "controls/media_control.h"
#include "controls/running_apps.h"
#include "loopback_agent.h"
#include "platform/standin/standin_platform.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zidaz::bench {
namespace {

// A 1024 x 1024 picture with a gradient and soft alpha, as a large app icon is.
Image largeIcon() {
  Image image{1024, 1024, {}};
  image.pixels.reserve(1024 * 1024);
  for (uint32_t y = 0; y < 1024; ++y)
    for (uint32_t x = 0; x < 1024; ++x) {
      const uint32_t alpha = 128 + (x + y) % 128;
      const uint32_t red = (x / 4) * alpha / 255, green = (y / 4) * alpha / 255, blue = 96 * alpha / 255;
      image.pixels.push_back(alpha << 24 | red << 16 | green << 8 | blue);
    }
  return image;
}

void BM_IconPNGOf1024Square(benchmark::State& state) {
  const Image image = largeIcon();
  size_t bytes = 0;
  for (auto _ : state) {
    auto png = iconPNG(image);
    bytes = png ? png->size() : 0;
    benchmark::DoNotOptimize(png);
  }
  state.counters["pngBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_IconPNGOf1024Square)->Unit(benchmark::kMillisecond)->MinTime(0.3);

// 300 bundles on disk: 200 in /Applications, 60 in /System/Applications, 40 in ~/Applications.
void BM_InstalledAppsOf300Bundles(benchmark::State& state) {
  ManualDispatcher dispatcher;
  TemporaryFolder home, root;
  JSON description = JSON::object();
  description["paths"] = {{"root", root.path().string()}};
  StandInPlatform mac(dispatcher.clock(), {.home = home.path(), .description = description});
  auto bundle = [](const std::filesystem::path& app, int index) {
    std::filesystem::create_directories(app / "Contents");
    std::ofstream(app / "Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
        << "\t<key>CFBundleIdentifier</key>\n\t<string>com.example.app" << index << "</string>\n"
        << "\t<key>CFBundleName</key>\n\t<string>App " << index << "</string>\n"
        << "\t<key>CFBundleShortVersionString</key>\n\t<string>1." << index << "</string>\n"
        << "\t<key>LSMinimumSystemVersion</key>\n\t<string>12.0</string>\n"
        << "\t<key>CFBundleDocumentTypes</key>\n\t<array><dict><key>CFBundleTypeName</key><string>Doc</string></dict></array>\n"
        << "</dict>\n</plist>\n";
  };
  for (int index = 0; index < 300; ++index) {
    const std::filesystem::path folder = index < 200   ? root.path() / "Applications"
                                         : index < 260 ? root.path() / "System/Applications"
                                                       : home.path() / "Applications";
    bundle(folder / ("App " + std::to_string(index) + ".app"), index);
  }
  size_t listed = 0;
  for (auto _ : state) {
    JSON apps = installedApps(mac.paths, home.path());
    listed = apps.size();
    benchmark::DoNotOptimize(apps);
  }
  state.counters["apps"] = static_cast<double>(listed);
}
BENCHMARK(BM_InstalledAppsOf300Bundles)->Unit(benchmark::kMillisecond)->MinTime(0.3);

// A Mac with 20 running apps, 3 of them playing with a titled window each; or the same Mac with
// no apps and nothing playing. Pids above this machine's range, so no real process is met.
JSON runningMac(bool withApps) {
  JSON description = {{"accessibility", {{"trusted", true}}}};
  if (!withApps) return description;
  JSON running = JSON::array(), windows = JSON::array(), processes = JSON::array();
  for (int index = 0; index < 20; ++index) {
    const int pid = 4194401 + index;
    running.push_back({{"pid", pid}, {"name", "App " + std::to_string(index)},
                       {"bundle", "com.example.app" + std::to_string(index)}, {"active", index == 0}});
    windows.push_back({{"pid", pid}, {"title", "Track " + std::to_string(index) + " - App " + std::to_string(index)}});
    if (index % 7 == 0) processes.push_back({{"id", 90 + index}, {"pid", pid}, {"playing", true}});
  }
  description["workspace"] = {{"running", running}};
  description["windowServer"] = {{"windows", windows}};
  description["audio"] = {{"processes", processes}};
  return description;
}

struct ReportAgent {
  explicit ReportAgent(bool withApps)
      : mac(dispatcher.clock(), {.home = home.path(), .description = runningMac(withApps)}) {
    writeBenchConfig(mac.platform.supportFolder(), ZidazConfig::kDefaultPort, JSON::array());
    desk = PairingDesk::make(dispatcher, mac.panels, mac.application, mac.hostNames);
    agent = Zidaz::make(mac.platform, dispatcher, *desk, {});
  }
  ManualDispatcher dispatcher;
  TemporaryFolder home;
  StandInPlatform mac;
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;
};

void BM_StateReportWith20AppsAnd3Playing(benchmark::State& state) {
  ReportAgent built(true);
  const JSON report = built.agent->stateReport();
  state.counters["apps"] = static_cast<double>(report.value("apps", JSON::array()).size());
  state.counters["playing"] = static_cast<double>(report.value("playing", JSON::array()).size());
  for (auto _ : state) benchmark::DoNotOptimize(built.agent->stateReport());
}
BENCHMARK(BM_StateReportWith20AppsAnd3Playing)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

// The two keys alone, to tell which of them the difference comes from.
void BM_AppsKeyAlone(benchmark::State& state) {
  ReportAgent built(true);
  for (auto _ : state) benchmark::DoNotOptimize(runningAppsList(built.mac.platform.workspace));
}
BENCHMARK(BM_AppsKeyAlone)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

void BM_PlayingKeyAlone(benchmark::State& state) {
  ReportAgent built(true);
  for (auto _ : state) benchmark::DoNotOptimize(nowPlaying(built.mac.platform));
}
BENCHMARK(BM_PlayingKeyAlone)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

void BM_StateReportWithoutApps(benchmark::State& state) {
  ReportAgent built(false);
  for (auto _ : state) benchmark::DoNotOptimize(built.agent->stateReport());
}
BENCHMARK(BM_StateReportWithoutApps)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

}  // namespace
}  // namespace zidaz::bench

BENCHMARK_MAIN();
