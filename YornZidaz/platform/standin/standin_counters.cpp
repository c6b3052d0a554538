#include "platform/standin/standin_counters.h"

#include <cstdint>
#include <utility>

namespace zidaz {

namespace {

std::optional<uint64_t> count(const JSON& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

std::optional<int64_t> integer(const JSON& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned() && value.get<uint64_t>() <= uint64_t(INT64_MAX))
    return static_cast<int64_t>(value.get<uint64_t>());
  return std::nullopt;
}

// Reads the named counts of a record object into `fields`; a missing field
// counts 0, a field of another type fails the record.
bool readRecord(const JSON& value, std::initializer_list<std::pair<const char*, uint64_t*>> fields) {
  if (!value.is_object()) return false;
  for (auto [name, field] : fields) {
    auto it = value.find(name);
    if (it == value.end()) continue;
    auto read = count(*it);
    if (!read) return false;
    *field = *read;
  }
  return true;
}

// The reading that `key` of `section` describes: a missing key asks `real`;
// any other value goes through `parse`, which gives none for the wrong shape.
template <typename Parse, typename Real>
auto described(const StandInMac& mac, const char* section, const char* key, const Parse& parse, const Real& real)
    -> decltype(real()) {
  JSON values = mac.section(section);
  auto it = values.find(key);
  if (it == values.end()) return real();
  return parse(*it);
}

}  // namespace

std::optional<CPUTicks> StandInSystemCounters::cpuTicks() const {
  return described(
      mac_, kSection, "cpuTicks",
      [](const JSON& value) -> std::optional<CPUTicks> {
        CPUTicks ticks;
        if (!readRecord(value, {{"user", &ticks.user}, {"system", &ticks.system}, {"idle", &ticks.idle},
                                {"nice", &ticks.nice}}))
          return std::nullopt;
        return ticks;
      },
      [this] { return real_ ? real_->cpuTicks() : std::nullopt; });
}

std::optional<VMStatistics> StandInSystemCounters::vmStatistics() const {
  return described(
      mac_, kSection, "vm",
      [](const JSON& value) -> std::optional<VMStatistics> {
        VMStatistics vm;
        if (!readRecord(value, {{"internal", &vm.internalPages}, {"purgeable", &vm.purgeablePages},
                                {"wired", &vm.wiredPages}, {"compressor", &vm.compressorPages},
                                {"pageSize", &vm.pageSize}}))
          return std::nullopt;
        return vm;
      },
      [this] { return real_ ? real_->vmStatistics() : std::nullopt; });
}

std::optional<uint64_t> StandInSystemCounters::physicalMemory() const {
  return described(
      mac_, kSection, "physicalMemory", [](const JSON& value) { return count(value); },
      [this] { return real_ ? real_->physicalMemory() : std::nullopt; });
}

int StandInSystemCounters::activeProcessorCount() const {
  auto cores = described(
      mac_, kSection, "cores",
      [](const JSON& value) -> std::optional<int> {
        auto read = integer(value);
        if (!read || *read < 1 || *read > 100'000) return std::nullopt;
        return static_cast<int>(*read);
      },
      [this]() -> std::optional<int> { return real_ ? std::optional<int>(real_->activeProcessorCount()) : std::nullopt; });
  return cores.value_or(1);
}

std::optional<LoadAverages> StandInSystemCounters::loadAverages() const {
  return described(
      mac_, kSection, "load",
      [](const JSON& value) -> std::optional<LoadAverages> {
        if (!value.is_array() || value.size() != 3) return std::nullopt;
        for (const auto& average : value)
          if (!average.is_number()) return std::nullopt;
        return LoadAverages{value[0].get<double>(), value[1].get<double>(), value[2].get<double>()};
      },
      [this] { return real_ ? real_->loadAverages() : std::nullopt; });
}

std::optional<SwapUsage> StandInSystemCounters::swapUsage() const {
  return described(
      mac_, kSection, "swap",
      [](const JSON& value) -> std::optional<SwapUsage> {
        SwapUsage swap;
        if (!readRecord(value, {{"total", &swap.total}, {"available", &swap.available}, {"used", &swap.used}}))
          return std::nullopt;
        return swap;
      },
      [this] { return real_ ? real_->swapUsage() : std::nullopt; });
}

std::optional<int> StandInSystemCounters::memoryPressureLevel() const {
  return described(
      mac_, kSection, "pressure",
      [](const JSON& value) -> std::optional<int> {
        auto level = integer(value);
        if (!level || *level < INT32_MIN || *level > INT32_MAX) return std::nullopt;
        return static_cast<int>(*level);
      },
      [this] { return real_ ? real_->memoryPressureLevel() : std::nullopt; });
}

std::optional<BootTime> StandInSystemCounters::bootTime() const {
  return described(
      mac_, kSection, "bootTime",
      [](const JSON& value) -> std::optional<BootTime> {
        if (!value.is_object()) return std::nullopt;
        BootTime boot;
        for (auto [name, field] : {std::pair{"seconds", &boot.seconds}, std::pair{"microseconds", &boot.microseconds}}) {
          auto it = value.find(name);
          if (it == value.end()) continue;
          auto read = integer(*it);
          if (!read) return std::nullopt;
          *field = *read;
        }
        return boot;
      },
      [this] { return real_ ? real_->bootTime() : std::nullopt; });
}

std::optional<VolumeCapacity> StandInSystemCounters::volumeCapacity(const std::filesystem::path& path) const {
  return described(
      mac_, kSection, "volume",
      [](const JSON& value) -> std::optional<VolumeCapacity> {
        if (!value.is_object()) return std::nullopt;
        VolumeCapacity capacity;
        for (auto [name, field] : {std::pair{"total", &capacity.total},
                                   std::pair{"availableForImportantUsage", &capacity.availableForImportantUsage}}) {
          auto it = value.find(name);
          if (it == value.end()) continue;
          auto read = integer(*it);
          if (!read) return std::nullopt;
          *field = *read;
        }
        return capacity;
      },
      [this, &path] { return real_ ? real_->volumeCapacity(path) : std::nullopt; });
}

std::optional<JSON> StandInPowerSources::powerSourceList() const {
  return described(
      mac_, kSection, "sources",
      [](const JSON& value) -> std::optional<JSON> {
        if (value.is_null()) return std::nullopt;
        return value;
      },
      [this] { return real_ ? real_->powerSourceList() : std::nullopt; });
}

std::optional<JSON> StandInPowerSources::smartBattery() const {
  return described(
      mac_, kSection, "smartBattery",
      [](const JSON& value) -> std::optional<JSON> {
        if (!value.is_object()) return std::nullopt;
        return value;
      },
      [this] { return real_ ? real_->smartBattery() : std::nullopt; });
}

}  // namespace zidaz
