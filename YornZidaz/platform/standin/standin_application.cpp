#include "platform/standin/standin_application.h"

namespace zidaz {

StandInApplication::StandInApplication(StandInMac& mac, Journal& journal, std::function<void()> onTerminate)
    : mac_(mac), journal_(journal), onTerminate_(std::move(onTerminate)) {}

JSON StandInApplication::defaultSection() {
  return {{"bundlePath", kDefaultBundlePath}, {"info", {{"CFBundleShortVersionString", ZIDAZ_VERSION}}}};
}

// The copy's identifier is one value, which a description may give as "bundleIdentifier" or as
// its Info.plist's "CFBundleIdentifier": each answers with the other when it is missing.
std::optional<std::string> StandInApplication::infoString(const std::string& key) const {
  const JSON section = mac_.section(kSection);
  JSON info = section.value("info", JSON::object());
  auto value = info.is_object() ? stringField(info, key) : std::nullopt;
  if (!value && key == "CFBundleIdentifier") return stringField(section, "bundleIdentifier");
  return value;
}

std::optional<std::string> StandInApplication::bundleIdentifier() const {
  const JSON section = mac_.section(kSection);
  if (auto identifier = stringField(section, "bundleIdentifier")) return identifier;
  JSON info = section.value("info", JSON::object());
  return info.is_object() ? stringField(info, "CFBundleIdentifier") : std::nullopt;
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
