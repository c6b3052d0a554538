#include "health/check_up.h"

#include "health/readings.h"
#include "platform/system_counters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zidaz {

namespace {

constexpr double kSwapRestartBytes = 4'000'000'000;
constexpr double kDay = 86'400;

std::string oneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The inputs of the strain table and the advice, with their defaults.
struct Load {
  double cores;
  double load;
  double pressure;
  double swapUsed;
  double swapTotal;

  explicit Load(const JSON& systemLoad)
      : cores(health::number(systemLoad, "cores").value_or(1)),
        load(health::number(systemLoad, "load").value_or(0)),
        pressure(health::number(systemLoad, "pressure").value_or(1)),
        swapUsed(health::number(systemLoad, "swapUsed").value_or(0)),
        swapTotal(health::number(systemLoad, "swapTotal").value_or(0)) {}

  double perCore() const { return load / std::max(1.0, cores); }
};

bool isBrowser(const std::string& name) {
  // A plain substring test, as the device's wording expects: "Arc" also matches "Archive Utility".
  for (const char* browser : {"Chrome", "Safari", "Brave", "Firefox", "Edge", "Arc", "Opera", "Vivaldi"})
    if (name.find(browser) != std::string::npos) return true;
  return false;
}

JSON simulatorsFinding(const std::vector<CheckUp::Simulator>& booted, const JSON& background) {
  double simMemory = 0;
  for (const auto& entry : background) {
    if (!entry.is_object() || entry.value("simulators", JSON()) != true) continue;
    simMemory = health::number(entry, "memory").value_or(0);
    break;
  }
  const bool one = booted.size() == 1;
  std::string names;
  JSON items = JSON::array();
  for (const auto& [name, id] : booted) {
    if (!names.empty()) names += " and ";
    names += name;
    items.push_back({{"name", name}, {"id", id}});
  }
  std::string detail = names;
  detail += one ? " is" : " are";
  detail += " using ";
  detail += CheckUp::gigabytes(simMemory);
  detail += " of memory in the background. Shutting ";
  detail += one ? "it" : "them";
  detail += " down loses nothing: the apps stay installed.";
  return {{"id", "simulators"},
          {"title", one ? std::string("A simulator is running")
                        : std::to_string(booted.size()) + " simulators are running"},
          {"detail", std::move(detail)},
          {"fix", "sim.shutdown"},
          {"fixLabel", one ? "Shut it down" : "Shut them all down"},
          {"items", std::move(items)}};
}

// The app holding the most memory, when it holds at least 30 % of it.
std::optional<JSON> biggestFinding(const JSON& apps, double memTotal) {
  if (apps.empty()) return std::nullopt;
  const JSON* biggest = nullptr;
  double most = 0;
  for (const auto& app : apps) {
    double memory = health::number(app, "memory").value_or(0);
    // On a tie the earlier entry stays.
    if (!biggest || memory > most) {
      biggest = &app;
      most = memory;
    }
  }
  auto name = stringField(*biggest, "name");
  if (!name || memTotal <= 0) return std::nullopt;
  const double share = most / memTotal;
  if (share < 0.3) return std::nullopt;
  const int64_t processes = health::integer(*biggest, "processes").value_or(1);
  std::string detail = "That is ";
  detail += std::to_string(std::llround(share * 100));
  detail += "% of the Mac's memory, across ";
  detail += std::to_string(processes);
  detail += processes == 1 ? " process. " : " processes. ";
  detail += isBrowser(*name) ? "Each open tab is one of them; closing tabs, or the browser, gives the memory back."
                             : "Closing what you no longer need in it, or closing and reopening it, gives the memory back.";
  std::string title = *name;
  title += " is holding ";
  title += CheckUp::gigabytes(most);
  return JSON{{"id", "biggest"}, {"title", std::move(title)}, {"detail", std::move(detail)}};
}

}  // namespace

JSONObject CheckUp::systemLoad() const {
  JSONObject load = {{"cores", counters_.activeProcessorCount()}};
  if (auto averages = counters_.loadAverages()) load["load"] = std::round(averages->oneMinute * 10) / 10;
  if (auto swap = counters_.swapUsage()) {
    load["swapUsed"] = swap->used;
    load["swapTotal"] = swap->total;
  }
  if (auto pressure = counters_.memoryPressureLevel()) load["pressure"] = *pressure;
  if (auto boot = counters_.bootTime(); boot && boot->seconds >= 1) {
    const auto now = static_cast<int64_t>(clock_.now());
    load["uptime"] = std::max<int64_t>(0, now - boot->seconds);
  }
  return load;
}

CheckUp::Strain CheckUp::strain(const JSON& systemLoad, const JSON& storage) {
  const Load load(systemLoad);
  const double perCore = load.perCore();
  if (load.pressure > 3 || (load.pressure > 1 && load.swapTotal > 0 && load.swapUsed / load.swapTotal >= 0.75))
    return {"struggling", "Memory is full"};
  if (perCore >= 3) return {"struggling", "Very busy"};
  if (load.pressure > 1) return {"strained", "Memory is tight"};
  if (perCore >= 1.5) return {"strained", "Busy"};
  if (load.swapUsed >= kSwapRestartBytes) return {"strained", "Due a restart"};
  if (storage.is_object() && storage.contains("total")) {
    const double total = health::number(storage, "total").value_or(0);
    const double free = health::number(storage, "free").value_or(0);
    if (total > 0 && free / total < 0.08) return {"strained", "Disk nearly full"};
  }
  return {"fine", std::nullopt};
}

JSON CheckUp::advice(const JSON& systemLoad, const JSON& vitals, const JSON& activity,
                     const std::vector<Simulator>& booted) {
  const Load load(systemLoad);
  const auto days = static_cast<int64_t>(health::number(systemLoad, "uptime").value_or(0) / kDay);
  const double memTotal = health::number(health::object(vitals, "memory"), "total").value_or(0);
  const JSON background = health::list(activity, "background");
  const JSON apps = health::list(activity, "apps");

  JSON findings = JSON::array();
  if (!booted.empty()) findings.push_back(simulatorsFinding(booted, background));

  if (load.pressure >= 2)
    findings.push_back({{"id", "memory"},
                        {"title", load.pressure >= 4 ? "The Mac has run out of memory" : "Memory is tight"},
                        {"detail", "Everything open no longer fits in memory, so the Mac keeps moving it to and from "
                                   "the disk, which is what makes it lag. Close the biggest apps below."}});

  if (load.perCore() >= 1.5) {
    std::string detail = "There is ";
    detail += oneDecimal(load.perCore());
    detail += " times more work queued than the ";
    detail += std::to_string(static_cast<int64_t>(load.cores));
    detail += " cores can do at once. The apps at the top of the list below are the ones asking for it.";
    findings.push_back({{"id", "load"}, {"title", "The processor is overloaded"}, {"detail", std::move(detail)}});
  }

  if (auto biggest = biggestFinding(apps, memTotal)) findings.push_back(std::move(*biggest));

  if (load.swapUsed >= kSwapRestartBytes) {
    std::string detail;
    if (days >= 2) {
      detail += "The Mac has been on for ";
      detail += std::to_string(days);
      detail += " days. ";
    }
    detail += "What was pushed out of memory stays on the disk until it is needed again, and fetching it back is "
              "slow. Restarting the Mac clears it.";
    std::string title = gigabytes(load.swapUsed);
    title += " of memory is parked on the disk";
    findings.push_back({{"id", "swap"},
                        {"title", std::move(title)},
                        {"detail", std::move(detail)},
                        {"fix", "mac.restart"},
                        {"fixLabel", "Restart the Mac"}});
  }

  const JSON storage = health::object(vitals, "storage");
  if (storage.is_object() && storage.contains("total")) {
    const double total = health::number(storage, "total").value_or(0);
    const double free = health::number(storage, "free").value_or(0);
    if (total > 0 && free / total < 0.1) {
      std::string title = "Only ";
      title += gigabytes(free);
      title += " of disk is free";
      findings.push_back({{"id", "disk"},
                          {"title", std::move(title)},
                          {"detail", "A Mac that is short of memory needs free disk to spill onto, so a full disk "
                                     "makes a slow Mac slower. The disk section below shows what can go."}});
    }
  }
  return findings;
}

std::string CheckUp::gigabytes(double bytes) {
  const double x = bytes / 1'000'000'000;
  if (x >= 10) {
    std::string text = std::to_string(std::llround(x));
    text += " GB";
    return text;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f GB", x);
  return text;
}

}  // namespace zidaz
