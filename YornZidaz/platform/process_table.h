#pragma once

// The system's process table as the activity view walks it: every process id,
// each process's processor time and memory, its executable path, name and
// parent, the process responsible for it, and the terminate signal sent only
// to the process that still bears a given name.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

// What one process has used so far.
struct ProcessUsage {
  uint64_t userTime = 0;    // processor time in user mode, in the table's time units
  uint64_t systemTime = 0;  // processor time in the kernel, in the same units
  uint64_t footprint = 0;   // bytes of physical memory the process holds now
};

// Time units to nanoseconds: units × numerator ÷ denominator.
struct ProcessTimebase {
  uint64_t numerator = 1;
  uint64_t denominator = 1;
};

enum class SignalOutcome {
  delivered,  // the process received the signal
  gone,       // there is no such process, or its name can no longer be read
  renamed,    // the id now names a process of another name (the id was reused)
  refused,    // the process exists but may not be signalled by the agent (EPERM)
};

// Safe to call from any thread; the activity view calls it on the main queue.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;

  // Every process id of the system now, in no particular order; all of them, however many.
  virtual std::vector<int32_t> processIDs() const = 0;
  // None when the process has ended or its usage may not be read.
  virtual std::optional<ProcessUsage> usage(int32_t pid) const = 0;
  virtual ProcessTimebase timebase() const = 0;
  // The executable's path; empty when it is unknown or may not be read.
  virtual std::string executablePath(int32_t pid) const = 0;
  // The system's name of the process as valid UTF-8 (bad bytes repaired); none
  // when it cannot be read or is empty.
  virtual std::optional<std::string> name(int32_t pid) const = 0;
  // The parent's id; none when the process record cannot be read.
  virtual std::optional<int32_t> parent(int32_t pid) const = 0;
  // The process the system holds responsible for this one (the app that
  // launched a helper); none when the system has no such lookup or no answer.
  virtual std::optional<int32_t> responsibleProcess(int32_t pid) const = 0;
  // The agent's own process id.
  virtual int32_t ownProcessID() const = 0;

  // Sends `signal` when the process still bears `expectedName` (compared with
  // name()) at this moment. The name check and the signal address the same
  // process even when the id is freed and reused in between.
  virtual SignalOutcome signalIfNamed(int32_t pid, const std::string& expectedName, int signal) = 0;
};

}  // namespace zidaz
