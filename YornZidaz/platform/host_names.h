#pragma once

#include <optional>
#include <string>

namespace zidaz {

// The names the Mac goes by on the network.
class HostNames {
 public:
  virtual ~HostNames() = default;
  // The user-visible computer name ("Anna's MacBook Pro"), or none.
  virtual std::optional<std::string> computerName() const = 0;
  // The local host name without ".local" ("Annas-MacBook-Pro"), or none.
  virtual std::optional<std::string> localHostName() const = 0;
};

}  // namespace zidaz
