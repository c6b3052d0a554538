#include "zidaz/config_store.h"

#include "base/crypto.h"
#include "base/encoding.h"

namespace zidaz {

ConfigStore::ConfigStore(std::filesystem::path supportFolder)
    : supportFolder_(std::move(supportFolder)), config_(ZidazConfig::load(supportFolder_)) {}

template <typename Change>
bool ConfigStore::saveChanged(Change change) {
  ZidazConfig changed = config_;
  change(changed);
  // A change that did not reach config.json would be lost at the next launch.
  if (!changed.save(supportFolder_)) return false;
  change(config_);
  return true;
}

bool ConfigStore::saveActions(std::vector<CustomAction> actions) {
  return saveChanged([&actions](ZidazConfig& config) { config.actions = actions; });
}

bool ConfigStore::resetKey() {
  const std::string key = base64Encode(crypto::randomBytes(32));
  return saveChanged([&key](ZidazConfig& config) { config.key = key; });
}

}  // namespace zidaz
