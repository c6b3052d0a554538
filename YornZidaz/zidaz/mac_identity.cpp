#include "zidaz/mac_identity.h"

#include "base/crypto.h"
#include "platform/network_interfaces.h"
#include "platform/user_defaults.h"

namespace zidaz {

std::string makeUUID() {
  Bytes bytes = crypto::randomBytes(16);
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    auto byte = static_cast<unsigned char>(bytes[i]);
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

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
