// The sound's costs a user feels: the software volume's real-time gain per I/O
// buffer (which must stay small and steady, and allocate nothing), and what the
// sound keys add to the state report built on main for every state reply.

#include "controls/brightness.h"
#include "controls/soft_volume.h"
#include "controls/sound_output.h"
#include "loopback_agent.h"
#include "platform/accessibility.h"
#include "platform/standin/standin_mac.h"
#include "base/temporary_folder.h"
#include "platform/standin/standin_platform.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

// The replaced operator new hands out malloc's blocks, so its delete frees them with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Every allocation of this program, counted, so the gain's loop shows it allocates nothing.
// Replacing the global allocator is the only place that sees them all.
std::atomic<size_t>& allocations() {
  static std::atomic<size_t> count{0};
  return count;
}

}  // namespace

void* operator new(std::size_t size) {
  allocations().fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace zidaz::bench {
namespace {

// One I/O buffer of `frames` frames: a stereo tap in, `channels` channels out, the target moving every buffer.
void BM_ApplyGain(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  const auto channels = static_cast<uint32_t>(state.range(1));
  std::vector<float> input(frames * 2), output(frames * channels);
  for (uint32_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.01f * static_cast<float>(i));
  AudioBuffer in{2, frames * 2 * 4, input.data()};
  AudioBuffer out{channels, frames * channels * 4, output.data()};
  Gain gain;
  float target = 0.5f;
  const size_t before = allocations().load();
  for (auto _ : state) {
    target = target > 0.9f ? 0.1f : target + 0.01f;
    gain.target.store(target, std::memory_order_relaxed);
    applyGain({&in, 1}, {&out, 1}, gain);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] = static_cast<double>(allocations().load() - before);
}
BENCHMARK(BM_ApplyGain)->Args({512, 2})->Args({1024, 2})->Args({512, 8})->Unit(benchmark::kNanosecond)->MinTime(0.3);

// The built-in Mac's agent with the software volume, as `make run` shows it: its journal writes no
// file and keeps nothing, as the running agent's without YORNZIDAZ_JOURNAL.
struct BuiltInAgent {
  BuiltInAgent()
      : mac(dispatcher.clock(), {.home = home.path(), .description = StandInMac::defaultDescription()}) {
    writeBenchConfig(mac.platform.supportFolder(), ZidazConfig::kDefaultPort, JSON::array());
    desk = PairingDesk::make(dispatcher, mac.panels, mac.application, mac.hostNames);
    soft = std::make_unique<SoftVolume>(mac.platform, dispatcher.main(), nullptr);
    displays = std::make_unique<DisplayBrightness>(mac.platform, dispatcher);
  }
  std::shared_ptr<Zidaz> make(bool withSound, bool withDisplays = false) {
    return Zidaz::make(mac.platform, dispatcher, *desk,
                       {.displays = withDisplays ? displays.get() : nullptr,
                        .softVolume = withSound ? soft.get() : nullptr});
  }

  ManualDispatcher dispatcher;
  TemporaryFolder home;
  StandInPlatform mac;
  std::shared_ptr<PairingDesk> desk;
  std::unique_ptr<SoftVolume> soft;
  std::unique_ptr<DisplayBrightness> displays;
};

// The whole report on the built-in Mac, sound keys included.
void BM_StateReportWithSound(benchmark::State& state) {
  BuiltInAgent built;
  auto agent = built.make(true);
  for (auto _ : state) benchmark::DoNotOptimize(agent->stateReport());
}
BENCHMARK(BM_StateReportWithSound)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

// The report with the sound and the display keys; the first report reads the monitor over DDC/CI
// (its pauses counted on the manual clock), so the timed ones meet a fresh cache.
void BM_StateReportWithSoundAndDisplays(benchmark::State& state) {
  BuiltInAgent built;
  auto agent = built.make(true, true);
  benchmark::DoNotOptimize(agent->stateReport());
  for (auto _ : state) benchmark::DoNotOptimize(agent->stateReport());
}
BENCHMARK(BM_StateReportWithSoundAndDisplays)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

// The same agent without the sound: the keys the report had before them. "outputs", "mediaKeys" and
// "accessibility" need no component, so they are taken out by measuring them alone below.
void BM_StateReportWithoutSoftVolume(benchmark::State& state) {
  BuiltInAgent built;
  auto agent = built.make(false);
  for (auto _ : state) benchmark::DoNotOptimize(agent->stateReport());
}
BENCHMARK(BM_StateReportWithoutSoftVolume)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

// What the sound keys read, alone: the volume script, the output list and the trust test.
void BM_SoundKeysAlone(benchmark::State& state) {
  BuiltInAgent built;
  for (auto _ : state) {
    benchmark::DoNotOptimize(readOutputVolume(built.mac.platform.appleEvents));
    benchmark::DoNotOptimize(outputDevices(built.mac.platform.audio));
    benchmark::DoNotOptimize(built.mac.platform.accessibility.isTrusted());
  }
}
BENCHMARK(BM_SoundKeysAlone)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

}  // namespace
}  // namespace zidaz::bench

BENCHMARK_MAIN();
