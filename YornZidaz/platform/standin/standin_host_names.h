#pragma once

#include "base/json.h"
#include "platform/host_names.h"
#include "platform/standin/standin_mac.h"

namespace zidaz {

// The Mac's names from the "hostNames" section of the description. For each of
// "computerName" and "localHostName": a string is the name, null means the Mac
// has none, and a missing key (or a value of another type) leaves the answer to
// this machine: `real` when one is handed in, else none.
class StandInHostNames final : public HostNames {
 public:
  static constexpr char kSection[] = "hostNames";
  static JSON defaultSection() { return JSON::object(); }

  StandInHostNames(StandInMac& mac, const HostNames* real);

  std::optional<std::string> computerName() const override;
  std::optional<std::string> localHostName() const override;

 private:
  using Question = std::optional<std::string> (HostNames::*)() const;
  // The described name, none for null, or the real machine's answer to `fallback` (none without one).
  std::optional<std::string> described(const char* key, Question fallback) const;

  StandInMac& mac_;
  const HostNames* real_;
};

}  // namespace zidaz
