#include "platform/posix/posix_network_interfaces.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

namespace zidaz {

std::optional<std::vector<InterfaceAddress>> PosixNetworkInterfaces::addresses() const {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceAddress> result;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    InterfaceAddress address;
    address.interface = entry->ifa_name ? entry->ifa_name : "";
    address.isIPv4 = family == AF_INET;
    char host[NI_MAXHOST];
    socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (::getnameinfo(entry->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
      address.numeric = host;
    result.push_back(std::move(address));
  }
  ::freeifaddrs(list);
  return result;
}

}  // namespace zidaz
