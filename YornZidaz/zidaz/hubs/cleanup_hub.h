#pragma once

// The disk tools in the hubs: the space map of a folder.

#include "zidaz/hubs/route_table.h"

namespace zidaz::cleanup_hub {

// GET "/v1/spacemap": the map of "path" ("~" when the query has none).
std::optional<HTTPResponse> spaceMap(const RouteCall& call);

}  // namespace zidaz::cleanup_hub
