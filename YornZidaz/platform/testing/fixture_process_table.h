#pragma once

// A process table that a test or a benchmark writes: each process with its
// name, path, parent, responsible process, times and footprint. Signals are
// recorded, never sent. For one thread at a time.

#include "platform/process_table.h"

#include <map>
#include <utility>

namespace zidaz::testing {

struct FixtureProcess {
  std::string name;  // empty: the name cannot be read
  std::string path;  // empty: the path cannot be read
  int32_t parent = 1;
  std::optional<int32_t> responsible;
  uint64_t userTime = 0;
  uint64_t systemTime = 0;
  uint64_t footprint = 0;
  bool usageReadable = true;
  bool refusesSignals = false;  // another user's process
};

class FixtureProcessTable final : public ProcessTable {
 public:
  std::map<int32_t, FixtureProcess> processes;
  ProcessTimebase units{1, 1};
  int32_t ownPID = 4242;
  // Every signal delivered: (process id, signal).
  std::vector<std::pair<int32_t, int>> signals;
  // How often each per-process lookup was asked, to show what the caller caches.
  mutable int pathReads = 0;
  mutable int nameReads = 0;
  mutable int parentReads = 0;

  // Adds processor time to a process.
  void work(int32_t pid, uint64_t user, uint64_t system = 0) {
    processes[pid].userTime += user;
    processes[pid].systemTime += system;
  }

  std::vector<int32_t> processIDs() const override {
    std::vector<int32_t> ids;
    ids.reserve(processes.size());
    for (const auto& [pid, process] : processes) ids.push_back(pid);
    return ids;
  }
  std::optional<ProcessUsage> usage(int32_t pid) const override {
    const FixtureProcess* process = find(pid);
    if (!process || !process->usageReadable) return std::nullopt;
    return ProcessUsage{process->userTime, process->systemTime, process->footprint};
  }
  ProcessTimebase timebase() const override { return units; }
  std::string executablePath(int32_t pid) const override {
    ++pathReads;
    const FixtureProcess* process = find(pid);
    return process ? process->path : std::string();
  }
  std::optional<std::string> name(int32_t pid) const override {
    ++nameReads;
    const FixtureProcess* process = find(pid);
    if (!process || process->name.empty()) return std::nullopt;
    return process->name;
  }
  std::optional<int32_t> parent(int32_t pid) const override {
    ++parentReads;
    const FixtureProcess* process = find(pid);
    if (!process) return std::nullopt;
    return process->parent;
  }
  std::optional<int32_t> responsibleProcess(int32_t pid) const override {
    const FixtureProcess* process = find(pid);
    return process ? process->responsible : std::nullopt;
  }
  int32_t ownProcessID() const override { return ownPID; }
  SignalOutcome signalIfNamed(int32_t pid, const std::string& expectedName, int signal) override {
    auto current = name(pid);
    if (!current) return SignalOutcome::gone;
    if (*current != expectedName) return SignalOutcome::renamed;
    if (find(pid)->refusesSignals) return SignalOutcome::refused;
    signals.emplace_back(pid, signal);
    return SignalOutcome::delivered;
  }

 private:
  const FixtureProcess* find(int32_t pid) const {
    auto it = processes.find(pid);
    return it == processes.end() ? nullptr : &it->second;
  }
};

}  // namespace zidaz::testing
