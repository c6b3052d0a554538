#include "platform/standin/standin_mac.h"

#include "base/file_io.h"
#include "base/log.h"
#include "platform/standin/standin_announcer.h"
#include "platform/standin/standin_application.h"
#include "platform/standin/standin_audio.h"
#include "platform/standin/standin_code_signing.h"
#include "platform/standin/standin_controls.h"
#include "platform/standin/standin_displays.h"
#include "platform/standin/standin_host_names.h"
#include "platform/standin/standin_locale.h"
#include "platform/standin/standin_network_watch.h"
#include "platform/standin/standin_panels.h"
#include "platform/standin/standin_path_map.h"
#include "platform/standin/standin_power_assertions.h"
#include "platform/standin/standin_privacy.h"
#include "platform/standin/standin_status_bar.h"
#include "platform/standin/standin_windows.h"
#include "platform/standin/standin_workspace.h"

namespace zidaz {

namespace {

// The description a file holds, or none when it cannot be read or is not a JSON object.
std::optional<JSON> readDescription(const std::filesystem::path& file) {
  auto text = readFile(file);
  if (!text) return std::nullopt;
  auto parsed = parseJSON(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

JSON StandInMac::defaultDescription() {
  return {
      {"name", "MacBook Pro"},
      {"model", "MacBookPro18,3"},
      {"systemVersion", "14.5"},
      {StandInCurrentLocale::kKey, "en_US"},
      {StandInApplication::kSection, StandInApplication::defaultSection()},
      {StandInHostNames::kSection, StandInHostNames::defaultSection()},
      {StandInPathMap::kSection, StandInPathMap::defaultSection()},
      {StandInPanels::kSection, StandInPanels::defaultSection()},
      {StandInWorkspace::kSection, StandInWorkspace::defaultSection()},
      {StandInAnnouncer::kSection, StandInAnnouncer::defaultSection()},
      {StandInNetworkWatch::kSection, StandInNetworkWatch::defaultSection()},
      {StandInAccessibility::kSection, StandInAccessibility::defaultSection()},
      {StandInStatusBar::kSection, StandInStatusBar::defaultSection()},
      {StandInWindowServer::kSection, StandInWindowServer::defaultSection()},
      {StandInAppleEvents::kSection, StandInAppleEvents::defaultSection()},
      {StandInInputEvents::kSection, StandInInputEvents::defaultSection()},
      {StandInPrivacy::kSection, StandInPrivacy::defaultSection()},
      {StandInDisplaySystem::kSection, StandInDisplaySystem::defaultSection()},
      {StandInAudioSystem::kSection, StandInAudioSystem::defaultSection()},
      {StandInPowerAssertions::kSection, StandInPowerAssertions::defaultSection()},
      {StandInCodeSigning::kSection, StandInCodeSigning::defaultSection()},
  };
}

StandInMac::StandInMac(Journal& journal, std::optional<std::filesystem::path> descriptionFile)
    : StandInMac(journal, std::move(descriptionFile), JSON()) {
  if (!file_) {
    model_ = defaultDescription();
    return;
  }
  version_ = FileVersion::of(*file_);
  if (auto described = readDescription(*file_)) {
    model_ = std::move(*described);
  } else {
    logLine("stand-in: the Mac description " + file_->string() +
            " cannot be read or is not a JSON object; the built-in Mac stands in");
    model_ = defaultDescription();
  }
}

StandInMac StandInMac::fromDescription(Journal& journal, JSON description) {
  // The model is always an object, as a description file must be.
  if (!description.is_object()) description = JSON::object();
  return StandInMac(journal, std::nullopt, std::move(description));
}

StandInMac::StandInMac(Journal& journal, std::optional<std::filesystem::path> descriptionFile, JSON description)
    : journal_(journal), file_(std::move(descriptionFile)), model_(std::move(description)) {}

JSON StandInMac::description() const {
  std::lock_guard guard(lock_);
  reloadIfChanged();
  return model_;
}

JSON StandInMac::section(std::string_view name) const {
  std::lock_guard guard(lock_);
  reloadIfChanged();
  if (!model_.is_object()) return JSON::object();
  auto it = model_.find(name);
  if (it == model_.end() || !it->is_object()) return JSON::object();
  return *it;
}

std::shared_ptr<const JSON> StandInMac::sharedSection(std::string_view name) const {
  std::lock_guard guard(lock_);
  reloadIfChanged();
  if (auto it = shared_.find(name); it != shared_.end()) return it->second;
  JSON copy = JSON::object();
  if (model_.is_object())
    if (auto it = model_.find(name); it != model_.end() && it->is_object()) copy = *it;
  auto made = std::make_shared<const JSON>(std::move(copy));
  shared_.emplace(std::string(name), made);
  return made;
}

void StandInMac::read(std::string_view name, const std::function<void(const JSON&)>& reader) const {
  static const JSON kEmpty = JSON::object();
  std::lock_guard guard(lock_);
  reloadIfChanged();
  auto it = model_.is_object() ? model_.find(name) : model_.end();
  reader(it != model_.end() && it->is_object() ? *it : kEmpty);
}

void StandInMac::change(const std::function<void(JSON&)>& edit) {
  std::lock_guard guard(lock_);
  reloadIfChanged();
  edit(model_);
  shared_.clear();
}

uint64_t StandInMac::descriptionReads() const {
  std::lock_guard guard(lock_);
  reloadIfChanged();
  return reads_;
}

void StandInMac::reloadIfChanged() const {
  if (!file_) return;
  auto current = FileVersion::of(*file_);
  if (current == version_) return;
  // The version moves on even when the file is broken, so a broken version is
  // reported once and the next change is read again.
  version_ = current;
  if (auto described = readDescription(*file_)) {
    model_ = std::move(*described);
    shared_.clear();
    ++reads_;
    logLine("stand-in: read the Mac description " + file_->string() + " again");
  } else {
    logLine("stand-in: the changed Mac description " + file_->string() +
            " cannot be read or is not a JSON object; the Mac stays as it was");
  }
}

}  // namespace zidaz
