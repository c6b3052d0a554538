#include "health/mac_health.h"

#include "platform/platform.h"

namespace zidaz {

MacHealth::MacHealth(const Platform& platform, Dispatcher& dispatcher)
    : checkUp_(platform.counters, dispatcher.clock()),
      stats_(platform.counters, platform.powerSources, checkUp_, platform.home),
      history_(dispatcher, stats_, platform.powerSources, platform.supportFolder()),
      activity_(platform.processes, platform.workspace, platform.counters, dispatcher.clock()),
      simulators_(platform.tools, platform.paths, dispatcher.clock()) {}

}  // namespace zidaz
