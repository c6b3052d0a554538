#include "health/mac_stats.h"

#include "health/readings.h"
#include "platform/power_sources.h"
#include "platform/system_counters.h"

#include <algorithm>
#include <cmath>

namespace zidaz {

namespace {

// A measurement must span at least this many ticks (about two seconds of one processor).
constexpr uint64_t kMinimumTicks = 200;

int percentOf(double part, double whole) {
  return static_cast<int>(std::clamp<double>(std::round(part / whole * 100), 0, 100));
}

}  // namespace

MacStats::MacStats(const SystemCounters& counters, const PowerSources& power, const CheckUp& checkUp,
                   std::filesystem::path home)
    : counters_(counters), power_(power), checkUp_(checkUp), home_(std::move(home)) {}

std::optional<JSON> MacStats::storage() const {
  auto capacity = counters_.volumeCapacity(home_);
  if (!capacity || !capacity->total || *capacity->total <= 0 || !capacity->availableForImportantUsage)
    return std::nullopt;
  return JSON{{"total", *capacity->total}, {"free", *capacity->availableForImportantUsage}};
}

std::optional<JSON> MacStats::battery() const {
  auto sources = power_.powerSourceList();
  if (!sources || !sources->is_array()) return std::nullopt;
  for (const JSON& source : *sources) {
    if (!source.is_object() || stringField(source, "Type") != "InternalBattery") continue;
    auto current = health::integer(source, "Current Capacity");
    auto max = health::integer(source, "Max Capacity");
    if (!current || !max || *max < 1) continue;

    const bool plugged = stringField(source, "Power Source State") == "AC Power";
    const bool charging = boolField(source, "Is Charging").value_or(false);
    JSON battery = {{"percent", percentOf(static_cast<double>(*current), static_cast<double>(*max))},
                    {"plugged", plugged},
                    {"charging", charging}};
    // Plugged and not charging has nothing to count down to; -1 means the system is still estimating.
    auto minutes = health::integer(source, plugged ? "Time to Full Charge" : "Time to Empty");
    if (minutes && *minutes > 0 && (!plugged || charging)) battery["minutes"] = *minutes;
    return battery;
  }
  return std::nullopt;
}

std::optional<JSON> MacStats::memory() const {
  auto vm = counters_.vmStatistics();
  if (!vm) return std::nullopt;
  const uint64_t appPages = vm->purgeablePages > vm->internalPages ? 0 : vm->internalPages - vm->purgeablePages;
  const uint64_t usedBytes = (appPages + vm->wiredPages + vm->compressorPages) * vm->pageSize;
  const uint64_t total = counters_.physicalMemory().value_or(0);
  if (total == 0) return std::nullopt;
  return JSON{{"used", std::min(total, usedBytes)}, {"total", total}};
}

std::optional<int> MacStats::cpuPercent() {
  auto ticks = counters_.cpuTicks();
  if (!ticks) return lastPercent_;
  const uint64_t busy = ticks->user + ticks->system + ticks->nice;
  const uint64_t total = busy + ticks->idle;
  if (!ticks_) {
    ticks_ = TickBase{busy, total};
    return lastPercent_;
  }
  // The Mac's per-state counters are 32 bits wide and wrap after a long uptime. A reading below the
  // base would otherwise hold the figure until the new count caught up with the old one (months):
  // skip this measurement and measure from the new reading on.
  if (busy < ticks_->busy || total < ticks_->total) {
    ticks_ = TickBase{busy, total};
    return lastPercent_;
  }
  // Too short a span; the base stays, so the next measurement covers the whole gap.
  if (total < ticks_->total + kMinimumTicks) return lastPercent_;
  lastPercent_ = percentOf(static_cast<double>(busy - ticks_->busy), static_cast<double>(total - ticks_->total));
  ticks_ = TickBase{busy, total};
  return lastPercent_;
}

JSONObject MacStats::snapshot() {
  JSONObject snapshot = JSONObject::object();
  auto volume = storage();
  if (volume) snapshot["storage"] = *volume;
  if (auto power = battery()) snapshot["battery"] = std::move(*power);
  if (auto used = memory()) snapshot["memory"] = std::move(*used);
  if (auto cpu = cpuPercent()) snapshot["cpu"] = *cpu;
  const JSONObject load = checkUp_.systemLoad();
  for (const auto& [key, value] : load.items()) snapshot[key] = value;
  CheckUp::Strain strain = CheckUp::strain(load, volume ? *volume : JSON());
  snapshot["strain"] = strain.grade;
  if (strain.note) snapshot["strainNote"] = *strain.note;
  return snapshot;
}

}  // namespace zidaz
