#pragma once

// The agent's configuration as the hubs may change it: config.json is read
// once, and every change is saved before it takes effect. Main queue only; the
// request intake reads a snapshot of its own, taken when a listener starts.

#include "zidaz/zidaz_config.h"

#include <filesystem>
#include <vector>

namespace zidaz {

class ConfigStore {
 public:
  // Loads config.json from the support folder (or fresh defaults, as ZidazConfig::load says).
  explicit ConfigStore(std::filesystem::path supportFolder);

  ZidazConfig& config() { return config_; }
  const ZidazConfig& config() const { return config_; }
  const std::vector<CustomAction>& actions() const { return config_.actions; }
  const std::filesystem::path& supportFolder() const { return supportFolder_; }

  // The list replaces the stored one once config.json holds it; false, with nothing changed, when it cannot be written.
  [[nodiscard]] bool saveActions(std::vector<CustomAction> actions);
  // A new random pairing key, saved; false, with nothing changed, when it cannot be written.
  [[nodiscard]] bool resetKey();

 private:
  // Saves a copy with one change, then makes the change here.
  template <typename Change>
  bool saveChanged(Change change);

  std::filesystem::path supportFolder_;
  ZidazConfig config_;
};

}  // namespace zidaz
