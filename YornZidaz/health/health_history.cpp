#include "health/health_history.h"

#include "base/file_io.h"
#include "health/mac_stats.h"
#include "health/readings.h"
#include "platform/power_sources.h"

#include <algorithm>
#include <cmath>

namespace zidaz {

namespace {

constexpr const char* kSampleKeys[] = {"cpu", "memory", "pressure", "free"};

}  // namespace

HealthHistory::HealthHistory(Dispatcher& dispatcher, MacStats& stats, const PowerSources& power,
                             const std::filesystem::path& supportFolder)
    : dispatcher_(dispatcher), stats_(stats), power_(power), file_(supportFolder / "history.json") {}

void HealthHistory::start() {
  load();
  startedAt_ = dispatcher_.clock().monotonic();
  // The first sample comes before the first five-minute firing, so one timer serves both.
  sampling_.start(kFirstSample, [this] {
    record();
    scheduleTick(1);
  });
}

void HealthHistory::scheduleTick(int64_t tick) {
  const double due = startedAt_ + static_cast<double>(tick) * kInterval;
  sampling_.start(due - dispatcher_.clock().monotonic(), [this, tick] {
    record();
    // Like a repeating timer, firings that were missed (the main queue was held up)
    // are skipped rather than made up in a burst; the schedule keeps its phase.
    const double elapsed = dispatcher_.clock().monotonic() - startedAt_;
    const auto next = std::max<int64_t>(tick + 1, static_cast<int64_t>(std::floor(elapsed / kInterval)) + 1);
    scheduleTick(next);
  });
}

void HealthHistory::load() {
  samples_.clear();
  auto text = readFile(file_);
  if (!text) return;
  auto parsed = parseJSON(*text);
  if (!parsed || !parsed->is_array()) return;
  std::vector<Sample> loaded;
  for (const JSON& element : *parsed) {
    // One element that does not decode fails the whole file.
    auto at = health::number(element, "at");
    if (!at) return;
    Sample sample{*at + kReferenceDate, 0, 0, 0, 0};
    int64_t* fields[] = {&sample.cpu, &sample.memory, &sample.pressure, &sample.free};
    for (size_t i = 0; i < std::size(kSampleKeys); ++i) {
      auto value = health::integer(element, kSampleKeys[i]);
      if (!value) return;
      *fields[i] = *value;
    }
    loaded.push_back(sample);
  }
  // Samples dated in the future are kept.
  const double now = dispatcher_.clock().now();
  for (const Sample& sample : loaded)
    if (now - sample.at < kKeptFor) samples_.push_back(sample);
}

void HealthHistory::record() {
  const JSON snapshot = stats_.snapshot();
  const JSON memory = health::object(snapshot, "memory");
  const double used = health::number(memory, "used").value_or(0);
  const double total = health::number(memory, "total").value_or(1);
  const double now = dispatcher_.clock().now();
  samples_.push_back(Sample{
      .at = now,
      .cpu = health::integer(snapshot, "cpu").value_or(0),
      .memory = std::llround(used / std::max(1.0, total) * 100),
      .pressure = health::integer(snapshot, "pressure").value_or(1),
      .free = health::integer(health::object(snapshot, "storage"), "free").value_or(0),
  });
  std::erase_if(samples_, [&](const Sample& sample) { return dispatcher_.clock().now() - sample.at > kKeptFor; });
  write();
}

void HealthHistory::write() const {
  JSON list = JSON::array();
  for (const Sample& sample : samples_)
    list.push_back({{"at", sample.at - kReferenceDate},
                    {"cpu", sample.cpu},
                    {"memory", sample.memory},
                    {"pressure", sample.pressure},
                    {"free", sample.free}});
  // A failed write (the support folder is not there yet) is tried again with the next sample.
  if (auto text = writeJSON(list)) writeFileAtomically(file_, *text);
}

JSONObject HealthHistory::report() const {
  JSON samples = JSON::array();
  for (const Sample& sample : samples_)
    samples.push_back({{"at", static_cast<int64_t>(std::trunc(sample.at))},
                       {"cpu", sample.cpu},
                       {"memory", sample.memory},
                       {"pressure", sample.pressure},
                       {"free", sample.free}});
  JSONObject report = {{"samples", std::move(samples)}};
  if (auto battery = batteryReport(power_)) report["battery"] = std::move(*battery);
  return report;
}

std::optional<int64_t> HealthHistory::ioRegistryInt(std::string_view key, const JSON& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_float()) {
    const double value = std::trunc(it->get<double>());
    if (!(std::fabs(value) < 9.2e18)) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  return health::integer(*it);
}

std::optional<JSON> HealthHistory::batteryReport(const PowerSources& power) {
  auto entry = power.smartBattery();
  if (!entry) return std::nullopt;
  JSON report = JSON::object();
  if (auto cycles = ioRegistryInt("CycleCount", *entry)) report["cycles"] = *cycles;
  auto design = ioRegistryInt("DesignCapacity", *entry);
  std::optional<int64_t> capacity;
  for (const char* key : {"AppleRawMaxCapacity", "NominalChargeCapacity", "MaxCapacity"})
    if ((capacity = ioRegistryInt(key, *entry))) break;
  if (capacity && design && *design > 0)
    report["health"] = std::min<int64_t>(
        100, std::llround(static_cast<double>(*capacity) / static_cast<double>(*design) * 100));
  if (report.empty()) return std::nullopt;
  return report;
}

}  // namespace zidaz
