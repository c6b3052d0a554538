#pragma once

#include "platform/process_table.h"

#include <optional>
#include <string>
#include <string_view>

namespace zidaz {

// The process table of this Linux machine, read from /proc:
//
// - ids: the numeric entries of /proc (thread-group leaders, that is processes);
// - usage: utime, stime and rss of /proc/<pid>/stat; the times are in clock
//   ticks (the timebase turns them into nanoseconds) and the footprint is the
//   resident set in bytes;
// - path: the target of /proc/<pid>/exe (unreadable for another user's process
//   unless the agent may trace it, and for kernel threads);
// - name: /proc/<pid>/comm, which the kernel cuts to 15 bytes; a cut name is
//   completed from the executable's file name when that begins with it;
// - parent: the ppid of /proc/<pid>/stat;
// - responsibility: Linux keeps none, so there is never an answer.
//
// Signals go through a process descriptor (pidfd) opened before the name is
// read, so a process that ends and whose id is reused before the signal is
// sent is never the one signalled.
class ProcProcessTable final : public ProcessTable {
 public:
  ProcProcessTable();

  std::vector<int32_t> processIDs() const override;
  std::optional<ProcessUsage> usage(int32_t pid) const override;
  ProcessTimebase timebase() const override;
  std::string executablePath(int32_t pid) const override;
  std::optional<std::string> name(int32_t pid) const override;
  std::optional<int32_t> parent(int32_t pid) const override;
  std::optional<int32_t> responsibleProcess(int32_t) const override { return std::nullopt; }
  int32_t ownProcessID() const override;
  SignalOutcome signalIfNamed(int32_t pid, const std::string& expectedName, int signal) override;

  // The fields of one /proc/<pid>/stat line that the table uses.
  struct Stat {
    std::string comm;  // between the first "(" and the last ")"
    int32_t parent = 0;
    uint64_t userTicks = 0;
    uint64_t systemTicks = 0;
    uint64_t residentPages = 0;
  };
  // None when the line is not of the kernel's shape.
  static std::optional<Stat> parseStat(std::string_view line);

 private:
  std::optional<Stat> readStat(int32_t pid) const;

  uint64_t pageSize_;
  uint64_t ticksPerSecond_;
};

}  // namespace zidaz
