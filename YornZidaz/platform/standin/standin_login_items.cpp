#include "platform/standin/standin_login_items.h"

namespace zidaz {

LoginItems::Status StandInLoginItems::mainAppStatus() const {
  auto status = stringField(mac_.section(kSection), "status");
  if (status == "enabled") return Status::enabled;
  if (status == "requiresApproval") return Status::requiresApproval;
  if (status == "notFound") return Status::notFound;
  return Status::notRegistered;
}

std::optional<std::string> StandInLoginItems::registerMainApp() { return change("register", "enabled"); }

std::optional<std::string> StandInLoginItems::unregisterMainApp() { return change("unregister", "notRegistered"); }

std::optional<std::string> StandInLoginItems::change(const char* effect, const char* status) {
  if (auto error = stringField(mac_.section(kSection), "error")) {
    journal_.record(kSection, effect, {{"error", *error}});
    return error;
  }
  mac_.change([&](JSON& model) {
    JSON& section = model[kSection];
    if (!section.is_object()) section = JSON::object();
    section["status"] = status;
  });
  journal_.record(kSection, effect);
  return std::nullopt;
}

}  // namespace zidaz
