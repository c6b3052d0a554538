#include "platform/standin/standin_workspace.h"

#include <algorithm>
#include <cstdint>

#include <sys/stat.h>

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

std::vector<RunningApplication> StandInWorkspace::runningApplications() const {
  std::vector<RunningApplication> apps;
  JSON running = mac_.section(kSection).value("running", JSON::array());
  if (!running.is_array()) return apps;
  for (const JSON& entry : running) {
    if (!entry.is_object()) continue;
    auto pid = entry.find("pid");
    if (pid == entry.end() || !pid->is_number_integer()) continue;
    int64_t id = pid->get<int64_t>();
    if (pid->is_number_unsigned() && pid->get<uint64_t>() > uint64_t(INT32_MAX)) continue;
    if (id < INT32_MIN || id > INT32_MAX) continue;
    RunningApplication app;
    app.pid = static_cast<int32_t>(id);
    app.name = stringField(entry, "name");
    app.bundleID = stringField(entry, "bundle");
    auto policy = stringField(entry, "policy");
    if (policy == "accessory") app.activationPolicy = RunningApplication::Policy::accessory;
    if (policy == "prohibited") app.activationPolicy = RunningApplication::Policy::prohibited;
    app.terminated = boolField(entry, "terminated").value_or(false);
    apps.push_back(std::move(app));
  }
  return apps;
}

namespace {

std::string asciiLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return text;
}

}  // namespace

bool StandInWorkspace::isPackage(const std::filesystem::path& path) const {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  std::string extension = path.extension().string();
  if (extension.size() < 2) return false;
  extension = asciiLower(extension.substr(1));
  JSON listed = mac_.section(kSection).value("packageExtensions", JSON());
  if (!listed.is_array()) {
    return std::any_of(std::begin(kBuiltInPackageExtensions), std::end(kBuiltInPackageExtensions),
                       [&](const char* known) { return extension == known; });
  }
  return std::any_of(listed.begin(), listed.end(), [&](const JSON& known) {
    return known.is_string() && asciiLower(known.get<std::string>()) == extension;
  });
}

}  // namespace zidaz
