#pragma once

#include "platform/network_watch.h"

namespace zidaz {

// The path monitor of Linux: a NETLINK_ROUTE socket subscribed to link and IPv4
// address changes, read on the monitor's queue. The path is satisfied while
// some interface other than loopback is up and has an IPv4 address, as
// getifaddrs lists them at each notification. A socket that cannot be opened
// leaves only the first update, logged once.
class NetlinkNetworkWatch final : public NetworkWatch {
 public:
  std::unique_ptr<NetworkPathMonitor> makePathMonitor() override;

  // The status getifaddrs shows now; unsatisfied when the list cannot be read.
  static PathStatus currentStatus();
};

}  // namespace zidaz
