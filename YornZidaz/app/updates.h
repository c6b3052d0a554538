#pragma once

// The running copy's version and the feed its own updates come from, both
// read from its Info.plist. Neither keeps state; any thread.

#include "platform/application.h"

#include <optional>
#include <string>

namespace zidaz::Updates {

// "CFBundleShortVersionString", or the empty text when it is missing or not a string.
std::string currentVersion(const Application& application);

// "VantrelUpdateURL" when it is a string that parses as a URL whose scheme is
// exactly "https" (lower case) and which has a host; none otherwise. Without a
// feed the agent never looks for updates of itself.
std::optional<std::string> feedURL(const Application& application);

// The rule of feedURL for one text.
bool isFeedURL(const std::string& text);

}  // namespace zidaz::Updates
