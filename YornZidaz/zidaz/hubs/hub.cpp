#include "zidaz/hubs/hub.h"

namespace zidaz {

bool isPresent(const ZidazComponents& components, Component component) {
  switch (component) {
    case Component::none: return true;
    case Component::health: return components.health != nullptr;
    case Component::history: return components.history != nullptr;
    case Component::activity: return components.activity != nullptr;
    case Component::simulators: return components.simulators != nullptr;
    case Component::sessions: return components.sessions != nullptr;
    case Component::sessionReplies: return components.sessions != nullptr && components.typing != nullptr;
    case Component::spaceMap: return components.spaceMap != nullptr;
    case Component::displays: return components.displays != nullptr;
    case Component::softVolume: return components.softVolume != nullptr;
    case Component::storage: return components.storage != nullptr;
    case Component::power: return components.power != nullptr;
    case Component::input: return components.input != nullptr;
    case Component::cleanup: return components.cleanup != nullptr;
    case Component::updates: return components.updates != nullptr;
    case Component::tidy: return components.tidy != nullptr;
    case Component::scenes: return components.scenes != nullptr;
    case Component::unbuilt: return false;
  }
  return false;
}

}  // namespace zidaz
