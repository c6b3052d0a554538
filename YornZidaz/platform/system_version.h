#pragma once

#include <optional>

namespace zidaz {

struct OSVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;

  bool isAtLeast(int wantedMajor, int wantedMinor) const {
    return major != wantedMajor ? major > wantedMajor : minor >= wantedMinor;
  }
};

// The version of macOS the Mac runs.
class SystemVersion {
 public:
  virtual ~SystemVersion() = default;
  // None when it cannot be read.
  virtual std::optional<OSVersion> version() const = 0;
};

}  // namespace zidaz
