#include "app/install_location.h"

namespace zidaz {

std::string checkInstallLocation(std::string_view bundlePath, std::string_view home) {
  if (!bundlePath.ends_with(".app")) return "fine";
  if (bundlePath.find("/AppTranslocation/") != std::string_view::npos || bundlePath.starts_with("/Volumes/"))
    return "move";
  auto under = [&](std::string_view folder) {
    return bundlePath.starts_with(home) && bundlePath.substr(home.size()).starts_with(folder);
  };
  if (under("/Downloads/") || under("/Desktop/")) return "move";
  return "fine";
}

}  // namespace zidaz
