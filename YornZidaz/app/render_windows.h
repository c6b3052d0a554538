#pragma once

// The review renderer behind "--render-windows": it draws the windows offscreen
// into PNG files in a folder, with sample data, and reports nothing. Each file
// is laid out, given 0.3 s of main-queue work (what the views schedule when
// first laid out runs before the capture), painted at the main screen's scale
// and written; a file that cannot be made or written is skipped.

#include "app/setup_view.h"
#include "app/text_engine.h"
#include "base/json.h"
#include "ui/view.h"

#include <filesystem>
#include <functional>

namespace zidaz {

struct Platform;

struct RenderSamples {
  static constexpr const char* kPairingLink = "https://vantrel.example/pair";
  static constexpr const char* kDevice = "Mira\u2019s iPad";
  static constexpr const char* kCode = "418 205";
  static constexpr const char* kUpdateFeed = "https://vantrel.example/download/version.json";
  static constexpr const char* kFailure = "The download did not match its checksum.";
  // The version document as the check would decode it.
  static JSON versionDocument();
};

// Runs the main queue's work for that many seconds of the dispatcher's clock.
using RunMainQueue = std::function<void(double seconds)>;

// Creates `folder` (with its parents; a failure is ignored), then writes, with `setup` given,
// "setup-" + index + "-" + step name + ".png" (640 × 600 points) for each step this Mac shows,
// each with fresh checks of the Mac, the desk as it is and no pairing code shown; then
// "pair-approval.png" (436 × 400 points), "pair-code.png" (420 × 600 points) and the update window
// in four states, "update-ready.png", "update-installing.png", "update-up-to-date.png" and
// "update-failed.png" (500 × 440 points each).
void renderWindows(const std::filesystem::path& folder, Platform& platform, const RunMainQueue& runMainQueue,
                   const SetupView::Context* setup = nullptr);

// One view into one file, its frame fixed to `size` points, content centred.
void renderView(const View& view, const std::filesystem::path& file, Size size, double scale, TextEngine& text,
                const RunMainQueue& runMainQueue);

}  // namespace zidaz
