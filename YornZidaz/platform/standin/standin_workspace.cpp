#include "platform/standin/standin_workspace.h"

#include <algorithm>

namespace zidaz {

bool StandInWorkspace::openURL(const std::string& url) {
  const std::string scheme = url.substr(0, url.find(':'));
  JSON refused = mac_.section(kSection).value("refuse", JSON::array());
  bool opened = !(refused.is_array() && std::find(refused.begin(), refused.end(), scheme) != refused.end());
  if (opened) {
    mac_.change([&](JSON& model) {
      JSON& section = model[kSection];
      if (!section.is_object()) section = JSON::object();
      if (!section["opened"].is_array()) section["opened"] = JSON::array();
      section["opened"].push_back(url);
    });
  }
  journal_.record("workspace", "openURL", {{"url", url}, {"opened", opened}});
  return opened;
}

}  // namespace zidaz
