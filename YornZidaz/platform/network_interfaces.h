#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zidaz {

struct InterfaceAddress {
  std::string interface;  // "en0", "lo0", ...
  bool isIPv4 = false;
  std::string numeric;    // the address as numeric text; empty when it does not convert
};

// The interface addresses in the order the system lists them.
class NetworkInterfaces {
 public:
  virtual ~NetworkInterfaces() = default;
  // None when the list cannot be read.
  virtual std::optional<std::vector<InterfaceAddress>> addresses() const = 0;
};

}  // namespace zidaz
