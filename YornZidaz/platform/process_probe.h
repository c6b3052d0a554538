#pragma once

#include <cstdint>

namespace zidaz {

// Whether a process exists, asked without disturbing it (kill with signal 0).
class ProcessProbe {
 public:
  virtual ~ProcessProbe() = default;
  // True when a process with this id exists, also one of another user that may
  // not be signalled; false when there is none. An id of 0 or below names no
  // single process (kill would address a process group) and gives false.
  virtual bool isRunning(int32_t pid) const = 0;
};

}  // namespace zidaz
