#include "platform/standin/standin_application.h"

namespace zidaz {

StandInApplication::StandInApplication(StandInMac& mac, Journal& journal, std::function<void()> onTerminate)
    : mac_(mac), journal_(journal), onTerminate_(std::move(onTerminate)) {}

JSON StandInApplication::defaultSection() {
  return {{"bundlePath", kDefaultBundlePath}, {"info", {{"CFBundleShortVersionString", ZIDAZ_VERSION}}}};
}

std::optional<std::string> StandInApplication::infoString(const std::string& key) const {
  JSON info = mac_.section(kSection).value("info", JSON::object());
  return info.is_object() ? stringField(info, key) : std::nullopt;
}

std::optional<std::string> StandInApplication::bundleIdentifier() const {
  return stringField(mac_.section(kSection), "bundleIdentifier");
}

std::string StandInApplication::bundlePath() const {
  return stringField(mac_.section(kSection), "bundlePath").value_or(kDefaultBundlePath);
}

void StandInApplication::setAccessoryPolicy() {
  setInModel("activationPolicy", "accessory");
  journal_.record("application", "setAccessoryPolicy");
}

void StandInApplication::setRegularPolicy() {
  setInModel("activationPolicy", "regular");
  journal_.record("application", "setRegularPolicy");
}

void StandInApplication::activate() {
  setInModel("active", true);
  journal_.record("application", "activate");
}

void StandInApplication::relaunch(const std::string& bundlePath) {
  journal_.record("application", "relaunch",
                  {{"bundlePath", bundlePath}, {"arguments", JSON::array({"-c", kRelaunchCommand, bundlePath})}});
}

void StandInApplication::terminate() {
  journal_.record("application", "terminate");
  if (onTerminate_) onTerminate_();
}

void StandInApplication::setInModel(const char* key, JSON value) {
  mac_.change([&](JSON& model) {
    JSON& section = model[kSection];
    if (!section.is_object()) section = JSON::object();
    section[key] = std::move(value);
  });
}

}  // namespace zidaz
