#include "zidaz/hubs/cleanup_hub.h"

#include "cleanup/deep_clean.h"
#include "cleanup/space_map.h"
#include "cleanup/storage_scan.h"

namespace zidaz::cleanup_hub {

std::optional<HTTPResponse> storage(const RouteCall& call) {
  auto flag = [&call](const char* key) {
    const std::string* value = queryValue(call.query, key);
    return value && *value == "1";
  };
  JSON reply = call.hub.components.storage->state(flag("rescan"), flag("peek"));
  return HTTPResponse::json(200, {{"ok", true}, {"storage", std::move(reply)}});
}

namespace {

// 400 with the text, else the overview after the work.
ActionOutcome storageOutcome(StorageScan& storage, const std::optional<std::string>& error) {
  if (error) return ActionOutcome::error(400, *error);
  return ActionOutcome{HTTPResponse::json(200, {{"ok", true}, {"storage", storage.state(false, false)}})};
}

}  // namespace

ActionStep storageClear(const ActionCall& call) {
  if (!call.body.name) return ActionOutcome::error(400, "storage.clear needs a folder");
  return DeferredWork([&storage = *call.hub.components.storage, name = *call.body.name] {
    return storageOutcome(storage, storage.clear(name));
  });
}

ActionStep trashEmpty(const ActionCall& call) {
  return DeferredWork([&storage = *call.hub.components.storage] { return storageOutcome(storage, storage.emptyTrash()); });
}

std::optional<HTTPResponse> spaceMap(const RouteCall& call) {
  const std::string* path = queryValue(call.query, "path");
  auto map = call.hub.components.spaceMap->answer(path ? *path : std::string("~"));
  if (!map) return HTTPResponse::error(400, "Only folders in your home folder can be shown.");
  return HTTPResponse::json(200, {{"ok", true}, {"map", std::move(*map)}});
}

std::optional<HTTPResponse> cleanup(const RouteCall& call) {
  const std::string* rescan = queryValue(call.query, "rescan");
  // The report's text, spliced in as written: its thousands of items are not built again.
  return HTTPResponse{200, "{\"cleanup\":" + call.hub.components.cleanup->stateText(rescan && *rescan == "1") + ",\"ok\":true}",
                      "application/json"};
}

ActionStep cleanupTrash(const ActionCall& call) {
  if (!call.body.ids || call.body.ids->empty()) return ActionOutcome::error(400, "cleanup.trash needs ids");
  return DeferredWork([&engine = *call.hub.components.cleanup, ids = *call.body.ids] {
    auto [freed, problem] = engine.trash(ids);
    JSON reply{{"ok", true}, {"freed", freed}, {"cleanup", engine.state(false)}};
    if (problem) reply["problem"] = *problem;
    return ActionOutcome{HTTPResponse::json(200, reply)};
  });
}

ActionStep cleanupZidaz(const ActionCall& call) {
  if (!call.body.name || !call.body.on) return ActionOutcome::error(400, "cleanup.zidaz needs a name and on");
  return DeferredWork([&engine = *call.hub.components.cleanup, name = *call.body.name, on = *call.body.on] {
    if (auto problem = engine.setZidaz(name, on)) return ActionOutcome::error(400, *problem);
    return ActionOutcome{HTTPResponse::json(200, {{"ok", true}, {"cleanup", engine.state(false)}})};
  });
}

}  // namespace zidaz::cleanup_hub
