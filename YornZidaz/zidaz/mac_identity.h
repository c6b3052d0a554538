#pragma once

#include <optional>
#include <string>

namespace zidaz {

class NetworkInterfaces;
class UserDefaults;

// The Mac identifier: the text stored under "drumel.macID", made once as an
// upper-case random UUID when the key holds no text.
std::string macID(UserDefaults& defaults);

// The first IPv4 address, in the system's order, of an interface whose name
// begins with "en", that converts to numeric text and is not link-local
// (169.254); none when no address qualifies or the list cannot be read.
std::optional<std::string> localIPv4(const NetworkInterfaces& interfaces);


}  // namespace zidaz
