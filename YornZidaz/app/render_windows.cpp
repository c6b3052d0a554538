#include "app/render_windows.h"

#include "app/layout.h"
#include "app/painter.h"
#include "app/pairing_view.h"
#include "app/update_window.h"
#include "app/updates.h"
#include "platform/panels.h"
#include "platform/platform.h"
#include "ui/look.h"
#include "zidaz/trust/pairing_views.h"

#include <fstream>

namespace zidaz {

namespace {

constexpr double kSettle = 0.3;

}  // namespace

JSON RenderSamples::versionDocument() {
  return {{"version", "1.1.0"},
          {"url", "https://vantrel.example/download/Vantrel-Zidaz-1.1.0.dmg"},
          {"sha256", std::string(64, '0')},
          {"size", 1},
          {"notes", "A new look to match the iPad/iPhone app, and updates that install themselves."}};
}

void renderView(const View& view, const std::filesystem::path& file, Size size, double scale, TextEngine& text,
                const RunMainQueue& runMainQueue) {
  View framed = view.frame(size.width, size.height);
  LaidOut laidOut = layOut(framed, size, text);
  runMainQueue(kSettle);
  Bitmap bitmap = paintWindow(laidOut, size, scale);
  auto png = encodePNG(bitmap);
  if (!png) return;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(png->data(), static_cast<std::streamsize>(png->size()));
}

void renderWindows(const std::filesystem::path& folder, Platform& platform, const RunMainQueue& runMainQueue,
                   const SetupView::Context* setup) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const double scale = platform.panels.mainScreenScale();
  TextEngine text;

  if (setup) {
    const auto steps = setupSteps(platform);
    for (size_t index = 0; index < steps.size(); ++index) {
      SetupView view(*setup, [] { return std::string(RenderSamples::kPairingLink); }, [] {}, setupSteps(platform), false,
                     steps[index]);
      const std::string name = "setup-" + std::to_string(index) + "-" + std::string(stepName(steps[index])) + ".png";
      renderView(view.body(), folder / name, {SetupView::kWidth, SetupView::kHeight}, scale, text, runMainQueue);
    }
  }

  View approval = windowLook(
      cardBackground(pairCodeBlock(RenderSamples::kDevice, RenderSamples::kCode).padding(28).frame(400, std::nullopt), 26)
          .tagged("card")
          .padding(18));
  renderView(approval, folder / "pair-approval.png", {436, 400}, scale, text, runMainQueue);

  PairingView pairing(RenderSamples::kPairingLink, platform.pasteboard);
  renderView(pairing.body(), folder / "pair-code.png", {420, 600}, scale, text, runMainQueue);

  // Both sample URLs share one host, so the sample release always parses.
  const auto release = Updates::Release::parse(RenderSamples::versionDocument(), RenderSamples::kUpdateFeed);
  if (!release) return;
  const std::string current = Updates::currentVersion(platform.application);
  const std::pair<const char*, UpdateState> states[] = {
      {"ready", UpdateState::ready(*release)},
      {"installing", UpdateState::installing(*release)},
      {"up-to-date", UpdateState::upToDate()},
      {"failed", UpdateState::failed(RenderSamples::kFailure, *release)},
  };
  for (const auto& [name, state] : states)
    renderView(updateView(state, current), folder / ("update-" + std::string(name) + ".png"),
               {UpdateWindow::kSize.width, UpdateWindow::kSize.height}, scale, text, runMainQueue);
}

}  // namespace zidaz
