#pragma once

#include "platform/host_names.h"

#include <filesystem>
#include <string_view>

namespace zidaz {

// The names of this machine: the pretty host name of systemd's machine-info
// file as the computer name (the host name when there is none), and the host
// name up to its first dot as the local host name.
class PosixHostNames final : public HostNames {
 public:
  explicit PosixHostNames(std::filesystem::path machineInfo = "/etc/machine-info");

  std::optional<std::string> computerName() const override;
  std::optional<std::string> localHostName() const override;

 private:
  std::filesystem::path machineInfo_;
};

// The value of PRETTY_HOSTNAME in the text of a machine-info file (environment-
// style KEY=VALUE lines, the value optionally in single or double quotes), or
// none when the key is missing or empty.
std::optional<std::string> prettyHostName(std::string_view machineInfo);

}  // namespace zidaz
