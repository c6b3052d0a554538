#pragma once

// The disk tools in the hubs: the storage overview with the Trash, and the space map of a folder.

#include "zidaz/hubs/route_table.h"

namespace zidaz::cleanup_hub {

// GET "/v1/storage": the storage overview; the flags "rescan" and "peek" count when they are "1".
std::optional<HTTPResponse> storage(const RouteCall& call);

// GET "/v1/spacemap": the map of "path" ("~" when the query has none).
std::optional<HTTPResponse> spaceMap(const RouteCall& call);

}  // namespace zidaz::cleanup_hub
