#include "platform/posix/posix_process_probe.h"

#include <cerrno>
#include <csignal>

namespace zidaz {

bool PosixProcessProbe::isRunning(int32_t pid) const {
  // kill(0, 0) and kill(-n, 0) ask about process groups, and the caller's own
  // group always answers: such an id must not keep anything alive.
  if (pid <= 0) return false;
  if (::kill(pid, 0) == 0) return true;
  return errno != ESRCH;
}

}  // namespace zidaz
