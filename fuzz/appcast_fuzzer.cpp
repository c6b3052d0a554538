// The appcast reader on any bytes, held to the rules it promises:
// - it never fails, whatever the bytes (broken XML, entities, any encoding);
// - the best entry is one of the items read: it has a build, is on no channel,
//   and the Mac meets its minimum system; its version to show is the item's,
//   or its build when the item shows none;
// - no item that qualifies so has a greater build; with no best entry, none
//   qualifies at all.

#include "base/digits.h"
#include "fuzz_check.h"
#include "health/appcast.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zidaz;
  const std::string_view feed(reinterpret_cast<const char*>(data), size);
  const OSVersion mac{14, 5, 0};
  const auto entries = Appcast::entries(feed);
  const auto best = Appcast::bestEntry(feed, mac);
  auto qualifies = [&](const Appcast::Entry& entry) {
    return !entry.build.empty() && entry.channel.empty() && isSystemAtLeast(entry.needs, mac);
  };
  if (!best) {
    FUZZ_CHECK(std::none_of(entries.begin(), entries.end(), qualifies));
    return 0;
  }
  FUZZ_CHECK(!best->build.empty());
  FUZZ_CHECK(std::any_of(entries.begin(), entries.end(), [&](const Appcast::Entry& entry) {
    return qualifies(entry) && entry.build == best->build &&
           (entry.version.empty() ? entry.build : entry.version) == best->version;
  }));
  for (const auto& entry : entries)
    if (qualifies(entry)) FUZZ_CHECK(compareNumerically(entry.build, best->build) <= 0);
  return 0;
}
