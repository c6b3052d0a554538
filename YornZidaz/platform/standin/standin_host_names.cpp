#include "platform/standin/standin_host_names.h"

namespace zidaz {

StandInHostNames::StandInHostNames(StandInMac& mac, const HostNames* real) : mac_(mac), real_(real) {}

std::optional<std::string> StandInHostNames::computerName() const {
  return described("computerName", &HostNames::computerName);
}

std::optional<std::string> StandInHostNames::localHostName() const {
  return described("localHostName", &HostNames::localHostName);
}

std::optional<std::string> StandInHostNames::described(const char* key, Question fallback) const {
  JSON names = mac_.section(kSection);
  auto it = names.find(key);
  if (it != names.end() && it->is_null()) return std::nullopt;
  if (it != names.end() && it->is_string()) return it->get<std::string>();
  if (!real_) return std::nullopt;
  return (real_->*fallback)();
}

}  // namespace zidaz
