#pragma once

namespace zidaz {

// The Accessibility services: whether this process is trusted to control the Mac.
class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Asked without the system prompt.
  virtual bool isTrusted() const = 0;
};

}  // namespace zidaz
