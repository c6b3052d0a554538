#include "zidaz/hubs/cleanup_hub.h"

#include "cleanup/space_map.h"

namespace zidaz::cleanup_hub {

std::optional<HTTPResponse> spaceMap(const RouteCall& call) {
  const std::string* path = queryValue(call.query, "path");
  auto map = call.hub.components.spaceMap->answer(path ? *path : std::string("~"));
  if (!map) return HTTPResponse::error(400, "Only folders in your home folder can be shown.");
  return HTTPResponse::json(200, {{"ok", true}, {"map", std::move(*map)}});
}

}  // namespace zidaz::cleanup_hub
