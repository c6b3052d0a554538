#include "controls/installed_apps.h"

#include "base/property_list.h"
#include "base/text.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <vector>

namespace zidaz {

namespace {

// Boolean true or the number 1; a text never counts.
bool readsAsTrue(const JSON& values, const char* key) {
  auto it = values.find(key);
  if (it == values.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  return it->is_number() && it->get<double>() == 1;
}

}  // namespace

JSON installedApps(const PathMap& paths, const std::filesystem::path& home) {
  const std::filesystem::path folders[] = {paths.system("/Applications"), paths.system("/Applications/Utilities"),
                                           paths.system("/System/Applications"),
                                           paths.system("/System/Applications/Utilities"), home / "Applications"};
  std::set<std::string> taken;
  std::vector<std::pair<std::string, std::string>> apps;  // name, bundle
  for (const auto& folder : folders) {
    std::error_code error;
    std::vector<std::string> names;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
      names.push_back(it->path().filename().string());
    for (const std::string& name : names) {
      if (!name.ends_with(".app")) continue;
      auto info = readPropertyList(folder / name / "Contents/Info.plist");
      if (!info || !info->is_object()) continue;
      auto bundle = stringField(*info, "CFBundleIdentifier");
      if (!bundle || taken.contains(*bundle)) continue;
      if (readsAsTrue(*info, "LSUIElement") || readsAsTrue(*info, "LSBackgroundOnly")) continue;
      taken.insert(*bundle);
      std::string shown = stringField(*info, "CFBundleDisplayName")
                              .value_or(stringField(*info, "CFBundleName").value_or(name.substr(0, name.size() - 4)));
      apps.emplace_back(std::move(shown), *bundle);
    }
  }
  std::stable_sort(apps.begin(), apps.end(),
                   [](const auto& a, const auto& b) { return localizedCaseInsensitiveLess(a.first, b.first); });
  JSON list = JSON::array();
  for (const auto& [name, bundle] : apps) list.push_back({{"bundle", bundle}, {"name", name}});
  return list;
}

}  // namespace zidaz
