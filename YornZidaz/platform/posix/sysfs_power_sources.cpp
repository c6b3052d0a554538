#include "platform/posix/sysfs_power_sources.h"

#include "base/file_io.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace zidaz {

namespace {

// One supply folder and the attributes read from it.
struct Supply {
  std::filesystem::path folder;
  std::string name;
  std::string kind;  // its "type"

  // An attribute's text without its line break; none when the file cannot be read.
  std::optional<std::string> text(const char* attribute) const {
    auto content = readFile(folder / attribute);
    if (!content) return std::nullopt;
    while (!content->empty() && (content->back() == '\n' || content->back() == ' ')) content->pop_back();
    return content;
  }

  std::optional<int64_t> number(const char* attribute) const {
    auto content = text(attribute);
    if (!content) return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(content->data(), content->data() + content->size(), value);
    if (error != std::errc() || end != content->data() + content->size()) return std::nullopt;
    return value;
  }

  // A battery of the machine itself or a UPS; a device's own battery (a mouse's) is left out.
  bool isSource() const {
    if (kind == "UPS") return true;
    return kind == "Battery" && text("scope").value_or("") != "Device";
  }

  bool isAdapter() const { return kind == "Mains" || kind == "USB" || kind == "Wireless"; }
};

std::vector<Supply> supplies(const std::filesystem::path& folder) {
  std::vector<Supply> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    Supply supply{it->path(), it->path().filename().string(), ""};
    supply.kind = supply.text("type").value_or("");
    found.push_back(std::move(supply));
  }
  std::sort(found.begin(), found.end(), [](const Supply& a, const Supply& b) { return a.name < b.name; });
  return found;
}

// Minutes for `amount` at `rate` (both in the same unit family), or -1 without an estimate.
int64_t minutes(std::optional<int64_t> amount, std::optional<int64_t> rate) {
  if (!amount || !rate || *amount < 0 || *rate <= 0) return -1;
  return std::llround(static_cast<double>(*amount) / static_cast<double>(std::llabs(*rate)) * 60);
}

JSON describe(const Supply& supply, bool adapterSeen, bool adapterOnline) {
  const bool battery = supply.kind != "UPS";
  JSON source = {{"Name", supply.name},
                 {"Type", battery ? "InternalBattery" : "UPS"},
                 {"Is Present", supply.number("present").value_or(1) != 0}};
  if (auto capacity = supply.number("capacity")) {
    source["Current Capacity"] = *capacity;
    source["Max Capacity"] = 100;
  }
  const std::string status = supply.text("status").value_or("Unknown");
  const bool charging = status == "Charging";
  const bool onAC = adapterSeen ? adapterOnline : status != "Discharging";
  source["Is Charging"] = charging;
  source["Power Source State"] = onAC ? "AC Power" : "Battery Power";

  // Energy in µWh with power in µW, or charge in µAh with current in µA.
  const bool energy = supply.number("energy_now").has_value();
  auto now = supply.number(energy ? "energy_now" : "charge_now");
  auto full = supply.number(energy ? "energy_full" : "charge_full");
  auto rate = supply.number(energy ? "power_now" : "current_now");
  source["Time to Empty"] = status == "Discharging" ? minutes(now, rate) : -1;
  int64_t toFull = -1;
  if (status == "Full") toFull = 0;
  else if (charging && now && full) toFull = minutes(std::max<int64_t>(0, *full - *now), rate);
  source["Time to Full Charge"] = toFull;
  return source;
}

}  // namespace

SysfsPowerSources::SysfsPowerSources(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::optional<JSON> SysfsPowerSources::powerSourceList() const {
  const std::vector<Supply> all = supplies(folder_);
  bool adapterSeen = false;
  bool adapterOnline = false;
  for (const Supply& supply : all) {
    if (!supply.isAdapter()) continue;
    adapterSeen = true;
    if (supply.number("online").value_or(0) == 1) adapterOnline = true;
  }
  JSON list = JSON::array();
  for (const Supply& supply : all)
    if (supply.isSource()) list.push_back(describe(supply, adapterSeen, adapterOnline));
  return list;
}

std::optional<JSON> SysfsPowerSources::smartBattery() const {
  for (const Supply& supply : supplies(folder_)) {
    if (!supply.isSource() || supply.kind != "Battery") continue;
    JSON entry = JSON::object();
    if (auto cycles = supply.number("cycle_count")) entry["CycleCount"] = *cycles;
    // Micro-units in the files; the Mac's registry counts in milli-units.
    const bool charge = supply.number("charge_full_design").has_value();
    if (auto design = supply.number(charge ? "charge_full_design" : "energy_full_design"))
      entry["DesignCapacity"] = *design / 1000;
    if (auto capacity = supply.number(charge ? "charge_full" : "energy_full"))
      entry["AppleRawMaxCapacity"] = *capacity / 1000;
    return entry;
  }
  return std::nullopt;
}

}  // namespace zidaz
