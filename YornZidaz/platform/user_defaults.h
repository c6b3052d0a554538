#pragma once

// User defaults: a typed key-value store of preferences. "Absent" and "of the
// wrong type" stay distinguishable: the typed reads give std::nullopt for both,
// and value() shows which it was.

#include "base/json.h"

#include <optional>
#include <string>

namespace zidaz {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;

  // The stored value as it is, or std::nullopt when the key is absent.
  virtual std::optional<JSON> value(const std::string& key) const = 0;
  virtual void set(const std::string& key, JSON value) = 0;
  virtual void remove(const std::string& key) = 0;

  // Typed reads; a value of another type counts as absent.
  std::optional<std::string> string(const std::string& key) const;
  std::optional<bool> boolean(const std::string& key) const;
  std::optional<long long> integer(const std::string& key) const;
  std::optional<double> real(const std::string& key) const;
  std::optional<JSON> list(const std::string& key) const;
  // A date, as seconds since 1970, stored as {"date": seconds} so that it stays apart from a number.
  std::optional<double> date(const std::string& key) const;
  void setDate(const std::string& key, double secondsSince1970);
};

}  // namespace zidaz
