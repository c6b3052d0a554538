#pragma once

// The running copy's version and the feed its own updates come from, both
// read from its Info.plist. Neither keeps state; any thread.

#include "base/json.h"
#include "platform/application.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidaz {
class SystemVersion;
}  // namespace zidaz

namespace zidaz::Updates {

// "CFBundleShortVersionString", or the empty text when it is missing or not a string.
std::string currentVersion(const Application& application);

// "VantrelUpdateURL" when it is a string that parses as a URL whose scheme is
// exactly "https" (lower case) and which has a host; none otherwise. Without a
// feed the agent never looks for updates of itself.
std::optional<std::string> feedURL(const Application& application);

// The rule of feedURL for one text.
bool isFeedURL(const std::string& text);

// The host of a URL whose scheme is written exactly "https"; none for any other text (the host may be
// empty when the URL names none).
std::optional<std::string> httpsHost(const std::string& url);

// One release as the version document names it. Equal when all six fields are.
struct Release {
  // Dotted numbers such as 1.1.0; never empty.
  std::string version;
  // The https address of its disk image, always on the feed's host.
  std::string download;
  // 64 characters, lower case.
  std::optional<std::string> sha256;
  std::optional<int64_t> size;
  std::optional<std::string> minimumSystem;
  // At most 400 user-perceived characters.
  std::string notes;

  bool operator==(const Release&) const = default;

  // The version document (a JSON object) read against the feed it came from: none when "version" is not
  // a non-empty string, or "url" is not an https URL on the feed's host. The optional keys never fail it.
  static std::optional<Release> parse(const JSON& document, const std::string& feedURL);

  // True unless minimumSystem names a macOS newer than the one running (major.minor.patch).
  bool runsHere(const SystemVersion& system) const;
};

// Split at ".", empty pieces dropped; each piece a whole signed 64-bit decimal, or 0 when it is not one.
std::vector<int64_t> versionParts(std::string_view version);

// Whether a is newer than b: the first differing part decides, missing parts count as 0.
bool isNewer(std::string_view a, std::string_view b);

}  // namespace zidaz::Updates
