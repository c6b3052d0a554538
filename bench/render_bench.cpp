// The window renderer's cost per window, beside cairo's own PNG encoding of the
// same image, in the same run: for each window and each scale (1 and 2), the
// median of the layout and painting (without the 0.3 s wait) and the median of
// encoding the painted bitmap as PNG, with their ratio. Then qrImage of a
// 200-character link beside libqrencode's encoding of the same text alone.
//
//   render_bench [--rounds N]

#include "app/layout.h"
#include "app/painter.h"
#include "app/pairing_view.h"
#include "app/render_windows.h"
#include "base/dispatch.h"
#include "platform/testing/test_mac.h"
#include "ui/look.h"
#include "ui/qr_image.h"
#include "zidaz/trust/pairing_views.h"

#include <qrencode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace zidaz::bench {
namespace {

using Steady = std::chrono::steady_clock;

double medianMs(int rounds, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto start = Steady::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

int main(int argc, char** argv) {
  int rounds = 30;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

  TextEngine text;
  if (text.loadedFonts() < TextEngine::fontFiles().size()) {
    std::printf("render_bench: skipped, the fonts of fonts-inter and fonts-dejavu-core are missing\n");
    return 0;
  }
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher};
  PairingView pairing(RenderSamples::kPairingLink, mac.pasteboard);
  struct Window {
    const char* name;
    View view;
    Size size;
  } windows[] = {
      {"pair-approval", windowLook(cardBackground(pairCodeBlock(RenderSamples::kDevice, RenderSamples::kCode).padding(28)
                                                      .frame(400, std::nullopt), 26).padding(18)), {436, 400}},
      {"pair-code", pairing.body(), {420, 600}},
  };

  // "layout+paint" reuses the run's text engine, whose paragraphs are measured
  // once; "new engine" makes one for the window, fonts loaded and every
  // paragraph shaped afresh, as a run of the renderer does for its first window.
  std::printf("%-14s %5s %14s %12s %12s %8s\n", "window", "scale", "layout+paint", "new engine", "PNG encode", "ratio");
  bool within = true;
  for (const auto& window : windows) {
    View framed = window.view.frame(window.size.width, window.size.height);
    for (double scale : {1.0, 2.0}) {
      (void)paintWindow(layOut(framed, window.size, text), window.size, scale);
      double paint = medianMs(rounds, [&] { (void)paintWindow(layOut(framed, window.size, text), window.size, scale); });
      double fresh = medianMs(rounds, [&] {
        TextEngine own;
        (void)paintWindow(layOut(framed, window.size, own), window.size, scale);
      });
      Bitmap bitmap = paintWindow(layOut(framed, window.size, text), window.size, scale);
      double encode = medianMs(rounds, [&] { (void)encodePNG(bitmap); });
      std::printf("%-14s %5.0f %11.2f ms %9.2f ms %9.2f ms %8.2f\n", window.name, scale, paint, fresh, encode,
                  paint / encode);
      if (scale == 2 && paint >= 50) within = false;
    }
  }

  const std::string link = "https://vantrel.example/pair?" + std::string(200 - 29, 'k');
  double ours = medianMs(rounds * 10, [&] { (void)qrImage(link); });
  double encoder = medianMs(rounds * 10, [&] {
    QRcode_free(QRcode_encodeData(static_cast<int>(link.size()), reinterpret_cast<const unsigned char*>(link.data()), 0,
                                  QR_ECLEVEL_M));
  });
  std::printf("qrImage of %zu characters: %.3f ms, libqrencode alone %.3f ms, ratio %.2f\n", link.size(), ours, encoder,
              ours / encoder);
  if (!within) std::printf("render_bench: a window took 50 ms or more at scale 2\n");
  return 0;
}

}  // namespace
}  // namespace zidaz::bench

int main(int argc, char** argv) { return zidaz::bench::main(argc, argv); }
