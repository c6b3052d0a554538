#include "platform/standin/standin_login_items.h"

namespace zidaz {

LoginItems::Status StandInLoginItems::mainAppStatus() const {
  auto status = stringField(mac_.section(kSection), "status");
  if (status == "enabled") return Status::enabled;
  if (status == "requiresApproval") return Status::requiresApproval;
  if (status == "notFound") return Status::notFound;
  return Status::notRegistered;
}

}  // namespace zidaz
