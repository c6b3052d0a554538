#pragma once

#include "platform/process_probe.h"

namespace zidaz {

// kill(pid, 0): success or any error but ESRCH (EPERM: another user's process) means it exists.
class PosixProcessProbe final : public ProcessProbe {
 public:
  bool isRunning(int32_t pid) const override;
};

}  // namespace zidaz
