#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zidaz {

// Power-management assertions: a named claim that keeps the Mac from a kind of
// sleep while it is held. The system shows the name as the reason. Called on
// main; an assertion lasts until it is released or the process ends.
class PowerAssertions {
 public:
  virtual ~PowerAssertions() = default;
  // Creates an assertion of a type ("PreventUserIdleSystemSleep") at a level
  // (255: on) with the name the system shows; its id, or none when it could not
  // be created.
  virtual std::optional<uint32_t> create(const std::string& type, int level, const std::string& name) = 0;
  // Releases an assertion this process created; an unknown id changes nothing.
  virtual void release(uint32_t id) = 0;
};

}  // namespace zidaz
