#pragma once

#include <string>

namespace zidaz {

// The Mac's current locale: the user's language and region as set in System
// Settings. Names sort by it (NameOrder) and its region (localeRegion) picks the
// store country. Any thread; it reads the setting again on every call, so a
// change applies to the next question.
class CurrentLocale {
 public:
  virtual ~CurrentLocale() = default;
  // The locale's identifier as macOS writes it ("en_US", "de_CH", "fr"); empty
  // for the root locale, which names no language or region.
  virtual std::string identifier() const = 0;
};

}  // namespace zidaz
