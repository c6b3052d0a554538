#pragma once

// The speaker notes of the presentation running on the Mac, read from Keynote
// or PowerPoint by AppleScript, or from Google Slides' presenter view in a
// browser through its accessibility tree. Blocks while the app answers: runs
// on the work queue.

#include "base/dispatch.h"
#include "base/json.h"
#include "platform/accessibility.h"
#include "platform/platform.h"

#include <functional>
#include <mutex>
#include <optional>
#include <set>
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

// The browsers whose Google Slides presenter view is read, by exact bundle identifier, in this order.
inline constexpr const char* googleSlidesBrowsers[] = {
    "com.google.Chrome",   "com.brave.Browser",   "com.microsoft.edgemac",    "company.thebrowser.Browser",
    "com.apple.Safari",    "com.vivaldi.Vivaldi", "com.operasoftware.Opera",
};

// The classes of the presenter view's parts: the current slide's notes, the next slide's preview,
// and the header with the slide number and count.
inline constexpr char kNotesClass[] = "punch-viewer-speakernotes-text-body-scrollable";
inline constexpr char kNextClass[] = "punch-viewer-speakernotes-page-next";
inline constexpr char kHeaderClass[] = "punch-viewer-speakernotes-text-header";

// The walk's bounds: elements looked at, and depth.
inline constexpr int kPresenterViewElements = 7999;
inline constexpr int kPresenterViewDepth = 79;
// How long a browser gets to build its accessibility tree once it is switched on.
inline constexpr double kAccessibilitySwitchOnPause = 1.5;

// The browsers whose accessibility tree the agent has switched on (a browser builds it only when
// asked to). Shared by every notes request for the life of the agent; it only grows. Its lock is
// held from the membership test through the pause, so a second request for the same browser
// waits, then finds it switched on.
class AccessibleBrowsers {
 public:
  explicit AccessibleBrowsers(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
  // Switches the browser's tree on and waits for it to be built, the first time for this pid.
  void switchOn(Accessibility& accessibility, int32_t pid);

 private:
  Dispatcher& dispatcher_;
  std::mutex lock_;
  std::set<int32_t> pids_;
};

// An element's first non-empty text among "AXValue", "AXTitle" and "AXDescription".
std::optional<std::string> elementText(const Accessibility& accessibility, const AXElement& element);
// The Google Slides part of the reply read from this browser window's presenter view ({"app",
// "deck", "playing", and the slide keys or "problem"}); none when the window shows none.
std::optional<JSON> readPresenterView(const Accessibility& accessibility, const AXElement& window);
// The first presenter view among the windows of the running browsers; none without trust.
std::optional<JSON> googleSlidesNotes(const Platform& platform, AccessibleBrowsers& browsers);

// Each returns one text of six fields joined by character id 30, or "" without a document.
const std::string& keynoteNotesScript();
const std::string& powerPointNotesScript();

// {"ok", "running", "googleSlides", "front", "app", and the deck's keys or "problem"}.
// `showMediaSetup` is called (from this queue) when the app still needs the user's consent.
JSON presentationNotes(const Platform& platform, AccessibleBrowsers& browsers,
                       const std::function<void()>& showMediaSetup);

// The frontmost app is a browser whose focused window's title names Google Slides.
bool frontShowsGoogleSlides(const Platform& platform);

}  // namespace zidaz
