#pragma once

// An application's update feed (an appcast: RSS items with the sparkle
// elements), read for the best release this Mac can take.
//
// The reader streams (expat, in pieces), so its memory does not grow with the
// feed. Names are compared with their prefix as written ("sparkle:version"), not
// by namespace. No external entity and no external DTD is ever loaded. A feed
// whose XML breaks keeps the items finished before the break.

#include "platform/system_version.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidaz {

// Whether a Mac running `running` has at least the dotted `version`: the first
// three pieces (empty pieces dropped) are major, minor and patch, a piece that
// is not a decimal number counting 0. The empty text is always met; a Mac whose
// version cannot be read meets nothing else.
bool isSystemAtLeast(std::string_view version, const std::optional<OSVersion>& running);

class Appcast {
 public:
  struct Entry {
    std::string build;    // sparkle:version, the machine version
    std::string version;  // sparkle:shortVersionString, the version shown to people
    std::string needs;    // sparkle:minimumSystemVersion
    std::string channel;  // sparkle:channel
  };

  struct Best {
    std::string build;
    std::string version;  // the build when the feed gives no version to show
  };

  // The items of a feed, in order; each field empty when absent.
  static std::vector<Entry> entries(std::string_view feed);

  // Among the items with a build, on no channel, and whose minimum system the Mac
  // meets: the one with the greatest build (compareNumerically; the earlier of
  // equal builds). None when no item qualifies.
  static std::optional<Best> bestEntry(std::string_view feed, const std::optional<OSVersion>& running);
};

}  // namespace zidaz
