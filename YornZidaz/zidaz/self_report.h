#pragma once

// The self-report of "--selftest": what the agent can see and control on the
// Mac it runs on, as one JSON object. It builds nothing that lasts: no agent,
// no configuration, no listener; the DDC/CI reading goes through a display
// controller made for this report only.

#include "base/dispatch.h"
#include "base/json.h"

#include <string>

namespace zidaz {

class Accessibility;
class AppleEvents;
class Backlight;
class DisplayI2C;
class DisplaySystem;

// The services the report reads, and nothing more.
struct SelfReportServices {
  AppleEvents& appleEvents;
  Accessibility& accessibility;
  DisplaySystem& displays;
  Backlight& backlight;
  DisplayI2C& displayI2C;
};

// What the application side answers: the install-location verdict, the version, whether a feed exists.
struct SelfReportFacts {
  std::string runningFrom;
  std::string version;
  bool checksForUpdates = false;
};

// {"arrangeOrigins", "checksForUpdates", "displays", "externalDDC", "mediaKeysAllowed", "mirroring",
// "muted", "runningFrom", "version", "volume"?, "volumeReadable"}. Every reading that has nothing to
// report says so in its own key; the report itself never fails. Runs on the calling thread and waits
// for the DDC/CI exchange.
JSON selfReport(const SelfReportServices& services, Dispatcher& dispatcher, const SelfReportFacts& facts);

// The report pretty-printed with sorted keys, and a line feed; "{}" when it is not valid UTF-8.
std::string selfReportText(const JSON& report);

}  // namespace zidaz
