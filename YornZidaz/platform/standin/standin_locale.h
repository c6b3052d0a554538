#pragma once

#include "platform/current_locale.h"
#include "platform/standin/standin_mac.h"

namespace zidaz {

// The description's "locale" ("en_US"); the root locale ("") when it is missing or not a string.
class StandInCurrentLocale final : public CurrentLocale {
 public:
  static constexpr char kKey[] = "locale";
  explicit StandInCurrentLocale(const StandInMac& mac) : mac_(mac) {}
  std::string identifier() const override;

 private:
  const StandInMac& mac_;
};

}  // namespace zidaz
