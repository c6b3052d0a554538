#include "platform/standin/standin_locale.h"

namespace zidaz {

std::string StandInCurrentLocale::identifier() const {
  JSON locale = mac_.description().value(kKey, JSON());
  return locale.is_string() ? locale.get<std::string>() : std::string();
}

}  // namespace zidaz
