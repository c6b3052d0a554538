#include "platform/standin/standin_workspace.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include <sys/stat.h>

namespace zidaz {

bool StandInWorkspace::openURL(const std::string& url) {
  const std::string scheme = url.substr(0, url.find(':'));
  JSON refused = mac_.section(kSection).value("refuse", JSON::array());
  bool opened = !(refused.is_array() && std::find(refused.begin(), refused.end(), scheme) != refused.end());
  if (opened && scheme == StandInClaudeDesktop::kLinkScheme) opened = claudeDesktop_ && claudeDesktop_->openLink(url);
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

std::optional<int32_t> StandInWorkspace::entryPID(const JSON& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto pid = entry.find("pid");
  if (pid == entry.end() || !pid->is_number_integer()) return std::nullopt;
  if (pid->is_number_unsigned() && pid->get<uint64_t>() > uint64_t(INT32_MAX)) return std::nullopt;
  int64_t id = pid->get<int64_t>();
  if (id < INT32_MIN || id > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(id);
}

std::vector<RunningApplication> StandInWorkspace::runningApplications() const {
  std::vector<RunningApplication> apps;
  JSON running = mac_.section(kSection).value("running", JSON::array());
  if (!running.is_array()) return apps;
  for (const JSON& entry : running) {
    auto pid = entryPID(entry);
    if (!pid) continue;
    RunningApplication app;
    app.pid = *pid;
    app.name = stringField(entry, "name");
    app.bundleID = stringField(entry, "bundle");
    auto policy = stringField(entry, "policy");
    if (policy == "accessory") app.activationPolicy = RunningApplication::Policy::accessory;
    if (policy == "prohibited") app.activationPolicy = RunningApplication::Policy::prohibited;
    app.terminated = boolField(entry, "terminated").value_or(false);
    app.active = boolField(entry, "active").value_or(false);
    app.hidden = boolField(entry, "hidden").value_or(false);
    app.bundleURL = stringField(entry, "bundleURL");
    app.finishedLaunching = boolField(entry, "launched").value_or(true);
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

namespace {

// Runs `edit` on the running entry of this pid that has not terminated; false when there is none.
bool changeRunning(StandInMac& mac, const std::function<bool(const JSON&)>& matches,
                   const std::function<void(JSON& running, size_t index)>& edit) {
  bool found = false;
  mac.change([&](JSON& model) {
    JSON& section = model[StandInWorkspace::kSection];
    if (!section.is_object() || !section["running"].is_array()) return;
    JSON& running = section["running"];
    for (size_t index = 0; index < running.size() && !found; ++index) {
      if (!StandInWorkspace::entryPID(running[index]) || boolField(running[index], "terminated").value_or(false)) continue;
      if (!matches(running[index])) continue;
      found = true;
      edit(running, index);
    }
  });
  return found;
}

std::function<bool(const JSON&)> hasPID(int32_t pid) {
  return [pid](const JSON& entry) { return StandInWorkspace::entryPID(entry) == pid; };
}

void makeActive(JSON& running, size_t index) {
  for (size_t other = 0; other < running.size(); ++other)
    if (running[other].is_object()) running[other]["active"] = other == index;
}

}  // namespace

bool StandInWorkspace::activate(int32_t pid, bool allWindows) {
  bool activated = changeRunning(mac_, hasPID(pid), makeActive);
  journal_.record("workspace", "activate", {{"pid", pid}, {"allWindows", allWindows}});
  return activated;
}

bool StandInWorkspace::terminate(int32_t pid) {
  bool accepted = false;
  changeRunning(mac_, hasPID(pid), [&](JSON& running, size_t index) {
    const std::string onQuit = stringField(running[index], "onQuit").value_or("quits");
    accepted = onQuit != "refuses";
    if (onQuit == "quits") running.erase(index);
  });
  journal_.record("workspace", "terminate", {{"pid", pid}, {"accepted", accepted}});
  return accepted;
}

void StandInWorkspace::openApplication(const std::string& url, const OpenConfiguration& configuration,
                                       std::function<void(bool opened)> completion) {
  const bool opened = changeRunning(
      mac_, [&](const JSON& entry) { return stringField(entry, "bundleURL") == url; },
      [&](JSON& running, size_t index) {
        if (configuration.activates) makeActive(running, index);
        if (configuration.hides) running[index]["hidden"] = true;
      });
  journal_.record("workspace", "openApplication",
                  {{"url", url},
                   {"activates", configuration.activates},
                   {"hides", configuration.hides},
                   {"addsToRecents", configuration.addsToRecents}});
  if (completion) completion(opened);
}

std::optional<std::string> StandInWorkspace::applicationURL(const std::string& bundleID) const {
  for (const RunningApplication& app : runningApplications())
    if (app.bundleID == bundleID && app.bundleURL) return app.bundleURL;
  return std::nullopt;
}

}  // namespace zidaz
