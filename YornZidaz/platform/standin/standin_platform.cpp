#include "platform/standin/standin_platform.h"

namespace zidaz {

StandInPlatform::StandInPlatform(const Clock& clock, Options options)
    : StandInPlatform(clock, std::move(options), Overrides{}) {}

StandInPlatform::StandInPlatform(const Clock& clock, Options options, Overrides overrides)
    : clock_(clock), options_(std::move(options)), overrides_(overrides) {}

StandInMac StandInPlatform::makeMac(Journal& journal, const Options& options) {
  if (options.description) return StandInMac::fromDescription(journal, *options.description);
  return StandInMac(journal, options.descriptionFile);
}

}  // namespace zidaz
