#pragma once

// The speaker notes of the presentation running on the Mac, read from Keynote
// or PowerPoint by AppleScript. Blocks while the app answers: runs on the work queue.

#include "base/json.h"
#include "platform/platform.h"

#include <functional>
#include <string>

namespace zidaz {

struct PresentationApp {
  const char* bundleID;
  const char* name;
};
inline constexpr PresentationApp presentationApps[] = {
    {"com.apple.iWork.Keynote", "Keynote"},
    {"com.microsoft.Powerpoint", "PowerPoint"},
};

// Each returns one text of six fields joined by character id 30, or "" without a document.
const std::string& keynoteNotesScript();
const std::string& powerPointNotesScript();

// {"ok", "running", "googleSlides", "front", "app", and the deck's keys or "problem"}.
// `showMediaSetup` is called (from this queue) when the app still needs the user's consent.
JSON presentationNotes(const Platform& platform, const std::function<void()>& showMediaSetup);

// The frontmost app is a browser whose focused window's title names Google Slides.
bool frontShowsGoogleSlides(const Platform& platform);

}  // namespace zidaz
