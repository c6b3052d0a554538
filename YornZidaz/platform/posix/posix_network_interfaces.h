#pragma once

#include "platform/network_interfaces.h"

namespace zidaz {

// The real interface list (getifaddrs), converted with getnameinfo.
class PosixNetworkInterfaces final : public NetworkInterfaces {
 public:
  std::optional<std::vector<InterfaceAddress>> addresses() const override;
};

}  // namespace zidaz
