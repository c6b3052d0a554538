#pragma once

#include <filesystem>
#include <optional>

namespace zidaz {

// The Spotlight metadata store: what the system saw of a file's use. Any
// thread; every call asks the store afresh.
class Spotlight {
 public:
  virtual ~Spotlight() = default;
  // When the file or app was last opened (seconds since 1970); none when the
  // store holds no item for it or never saw it used.
  virtual std::optional<double> lastUsedDate(const std::filesystem::path& path) const = 0;
};

}  // namespace zidaz
