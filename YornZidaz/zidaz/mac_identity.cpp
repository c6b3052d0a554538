#include "zidaz/mac_identity.h"

#include "base/uuid.h"
#include "platform/network_interfaces.h"
#include "platform/user_defaults.h"

namespace zidaz {

std::string macID(UserDefaults& defaults) {
  if (auto stored = defaults.string("drumel.macID")) return *stored;
  std::string id = makeUUID();
  defaults.set("drumel.macID", id);
  return id;
}

std::optional<std::string> localIPv4(const NetworkInterfaces& interfaces) {
  auto list = interfaces.addresses();
  if (!list) return std::nullopt;
  for (const auto& address : *list) {
    if (!address.isIPv4 || !address.interface.starts_with("en") || address.numeric.empty()) continue;
    if (address.numeric.starts_with("169.254")) continue;
    return address.numeric;
  }
  return std::nullopt;
}

}  // namespace zidaz
