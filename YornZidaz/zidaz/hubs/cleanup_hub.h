#pragma once

// The disk tools in the hubs: the storage overview with the Trash, the space map of a folder, and the
// clean-up engine.

#include "zidaz/hubs/action_table.h"
#include "zidaz/hubs/route_table.h"

namespace zidaz::cleanup_hub {

// GET "/v1/storage": the storage overview; the flags "rescan" and "peek" count when they are "1".
std::optional<HTTPResponse> storage(const RouteCall& call);

// "storage.clear": the place in "name" moved to the Trash; "trash.empty": the Finder empties the Trash.
// Both answer with the storage overview.
ActionStep storageClear(const ActionCall& call);
ActionStep trashEmpty(const ActionCall& call);

// GET "/v1/spacemap": the map of "path" ("~" when the query has none).
std::optional<HTTPResponse> spaceMap(const RouteCall& call);

// GET "/v1/cleanup": the clean-up report; the flag "rescan" counts when it is "1".
std::optional<HTTPResponse> cleanup(const RouteCall& call);

// "cleanup.trash": the items of "ids" moved to the Trash; "cleanup.zidaz": the launch agent "name"
// switched "on" or off. Both answer with the clean-up report.
ActionStep cleanupTrash(const ActionCall& call);
ActionStep cleanupZidaz(const ActionCall& call);

}  // namespace zidaz::cleanup_hub
