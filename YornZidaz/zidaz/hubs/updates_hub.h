#pragma once

// The updates of installed applications in the hubs: the list and opening one.

#include "zidaz/hubs/action_table.h"
#include "zidaz/hubs/route_table.h"

namespace zidaz::updates_hub {

// GET "/v1/updates": the updates reply; the flag "rescan" forces a scan.
std::optional<HTTPResponse> updates(const RouteCall& call);

// "updates.open": the listed update named by "name" opens in the App Store or as the app itself.
ActionOutcome updatesOpen(const ActionCall& call);

}  // namespace zidaz::updates_hub
