#include "app/render_windows.h"

#include "app/update_window.h"
#include "app/updates.h"

#include "app/layout.h"
#include "app/pairing_view.h"
#include "app/status_menu.h"
#include "app/testing/setup_mac.h"
#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "platform/testing/test_mac.h"
#include "ui/look.h"
#include "zidaz/trust/pairing_views.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zidaz {
namespace {

namespace fs = std::filesystem;

struct ReleaseSurface {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Image = std::unique_ptr<cairo_surface_t, ReleaseSurface>;

struct RGB {
  double red, green, blue;
};

RGB pixelAt(cairo_surface_t* image, int x, int y) {
  const unsigned char* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
  uint32_t value = reinterpret_cast<const uint32_t*>(row)[x];
  return {static_cast<double>((value >> 16) & 0xFF), static_cast<double>((value >> 8) & 0xFF),
          static_cast<double>(value & 0xFF)};
}

Color mix(const Color& a, const Color& b, double t) {
  return {a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t, a.blue + (b.blue - a.blue) * t,
          a.alpha + (b.alpha - a.alpha) * t};
}

// The colour of a linear gradient of evenly spaced colours at `p`, as the wallpaper's formulas give it.
Color gradientAt(Point from, Point to, const std::vector<Color>& colors, Point p) {
  const double dx = to.x - from.x, dy = to.y - from.y;
  double t = ((p.x - from.x) * dx + (p.y - from.y) * dy) / (dx * dx + dy * dy);
  t = std::clamp(t, 0.0, 1.0) * static_cast<double>(colors.size() - 1);
  const size_t i = std::min(static_cast<size_t>(t), colors.size() - 2);
  return mix(colors[i], colors[i + 1], t - static_cast<double>(i));
}

Color over(const Color& top, const Color& base) {
  return {top.red * top.alpha + base.red * (1 - top.alpha), top.green * top.alpha + base.green * (1 - top.alpha),
          top.blue * top.alpha + base.blue * (1 - top.alpha), 1};
}

void expectColor(const RGB& got, const Color& expected, const std::string& where) {
  EXPECT_NEAR(got.red, expected.red * 255, 4) << where;
  EXPECT_NEAR(got.green, expected.green * 255, 4) << where;
  EXPECT_NEAR(got.blue, expected.blue * 255, 4) << where;
}

std::string run(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return output;
  std::array<char, 4096> buffer{};
  size_t read;
  while ((read = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) output.append(buffer.data(), read);
  return output;
}

class RenderWindowsTest : public ::testing::TestWithParam<double> {
 protected:
  void SetUp() override {
    if (TextEngine().loadedFonts() < TextEngine::fontFiles().size()) GTEST_SKIP() << "fonts missing";
  }
  double scale() const { return GetParam(); }
  JSON description() const {
    return {{"panels", {{"screens", JSON::array({{{"main", true}, {"scale", scale()}}})}}}};
  }
};

TEST_P(RenderWindowsTest, WritesBothFilesAtTheScreensScaleAfterTheMainQueueRan) {
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher, description()};
  TemporaryFolder out;
  const fs::path folder = out.path() / "deep/er/folder";
  std::vector<double> waits;
  renderWindows(folder, mac.platform, [&](double seconds) {
    waits.push_back(seconds);
    dispatcher.advance(seconds);
  });
  EXPECT_EQ(waits, (std::vector<double>(6, 0.3)));

  struct Expected {
    const char* name;
    int width, height;
  };
  for (const Expected& file : {Expected{"pair-approval.png", 436, 400}, Expected{"pair-code.png", 420, 600},
                               Expected{"update-ready.png", 500, 440}, Expected{"update-installing.png", 500, 440},
                               Expected{"update-up-to-date.png", 500, 440}, Expected{"update-failed.png", 500, 440}}) {
    Image image(cairo_image_surface_create_from_png((folder / file.name).c_str()));
    ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS) << file.name;
    EXPECT_EQ(cairo_image_surface_get_width(image.get()), std::lround(file.width * scale())) << file.name;
    EXPECT_EQ(cairo_image_surface_get_height(image.get()), std::lround(file.height * scale())) << file.name;
  }
  // The pasteboard is never touched by drawing.
  EXPECT_TRUE(mac.effects("pasteboard").empty());
}

TEST_P(RenderWindowsTest, PairCodeProbesMatchTheLook) {
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher, description()};
  TemporaryFolder out;
  renderWindows(out.path(), mac.platform, [&](double seconds) { dispatcher.advance(seconds); });
  Image image(cairo_image_surface_create_from_png((out.path() / "pair-code.png").c_str()));
  ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
  const double s = scale(), w = 420, h = 600;
  auto probe = [&](Point p) { return pixelAt(image.get(), static_cast<int>(p.x * s), static_cast<int>(p.y * s)); };
  const Wallpaper paper;

  // Near the top-left corner the base gradient starts at `top`.
  expectColor(probe({1, 1}), gradientAt({0, 0}, {0.4 * w, h}, {paper.top, paper.middle, paper.bottom}, {1, 1}), "top left");
  // Near the top-right corner the upper glow lies over the base gradient.
  const Point corner{w - 2, 2};
  Color base = gradientAt({0, 0}, {0.4 * w, h}, {paper.top, paper.middle, paper.bottom}, corner);
  Color glow = gradientAt({w, 0}, {0.76 * w, 0.6 * h}, {paper.high.withOpacity(0.95), paper.high.withOpacity(0.15)}, corner);
  expectColor(probe(corner), over(glow, base), "top right");

  // Inside the QR frame only near-black and near-white pixels.
  TextEngine engine;
  PairingView view(RenderSamples::kPairingLink, mac.pasteboard);
  View window = view.body().frame(420, 600);
  LaidOut laidOut = layOut(window, {420, 600}, engine);
  const LaidOut* qr = laidOut.withTag("qr");
  ASSERT_TRUE(qr);
  int dark = 0, light = 0, other = 0;
  for (int y = static_cast<int>(std::ceil(qr->frame.y * s)) + 1; y < static_cast<int>(qr->frame.maxY() * s) - 1; ++y)
    for (int x = static_cast<int>(std::ceil(qr->frame.x * s)) + 1; x < static_cast<int>(qr->frame.maxX() * s) - 1; ++x) {
      RGB p = pixelAt(image.get(), x, y);
      if (p.red < 24 && p.green < 24 && p.blue < 24) ++dark;
      else if (p.red > 231 && p.green > 231 && p.blue > 231) ++light;
      else ++other;
    }
  EXPECT_EQ(other, 0);
  EXPECT_GT(dark, 0);
  EXPECT_GT(light, dark / 4);
}

TEST_P(RenderWindowsTest, PairButtonOfTheApprovalIsFilledWithTheMainGradient) {
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher, description()};
  TemporaryFolder out;
  renderWindows(out.path(), mac.platform, [&](double seconds) { dispatcher.advance(seconds); });
  Image image(cairo_image_surface_create_from_png((out.path() / "pair-approval.png").c_str()));
  ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
  TextEngine engine;
  View window = windowLook(cardBackground(pairCodeBlock(RenderSamples::kDevice, RenderSamples::kCode).padding(28).frame(400, std::nullopt), 26)
                               .padding(18))
                    .frame(436, 400);
  LaidOut laidOut = layOut(window, {436, 400}, engine);
  const LaidOut* pair = laidOut.withText("Pair");
  ASSERT_TRUE(pair);
  const double s = scale();
  // Clear of the label, a few points in from the leading edge, half way down.
  const Point p{pair->frame.x + 5, pair->frame.midY()};
  const Color expected = gradientAt({pair->frame.x, 0}, {pair->frame.maxX(), 0}, Palette::mainGradient().colors, {p.x, 0});
  expectColor(pixelAt(image.get(), static_cast<int>(p.x * s), static_cast<int>(p.y * s)), expected, "Pair");
}

TEST_P(RenderWindowsTest, TheFailedUpdateOffersCloseAndAGradientTryAgain) {
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher, description()};
  TemporaryFolder out;
  renderWindows(out.path(), mac.platform, [&](double seconds) { dispatcher.advance(seconds); });
  Image image(cairo_image_surface_create_from_png((out.path() / "update-failed.png").c_str()));
  ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
  // The sample release parses, so the failed state carries it and offers the retry.
  const auto release = Updates::Release::parse(RenderSamples::versionDocument(), RenderSamples::kUpdateFeed);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->sha256, std::string(64, '0'));
  TextEngine engine;
  View window = updateView(UpdateState::failed(RenderSamples::kFailure, *release),
                           Updates::currentVersion(mac.application))
                    .frame(500, 440);
  LaidOut laidOut = layOut(window, {500, 440}, engine);
  ASSERT_TRUE(laidOut.withText(RenderSamples::kFailure));
  const LaidOut* close = laidOut.withText("Close");
  const LaidOut* retry = laidOut.withText("Try Again");
  ASSERT_TRUE(close && retry);
  EXPECT_LT(close->frame.maxX(), retry->frame.x) << "Close on the left, Try Again on the right";
  const double s = scale();
  const Point p{retry->frame.x + 4, retry->frame.midY()};
  const Color expected =
      gradientAt({retry->frame.x, 0}, {retry->frame.maxX(), 0}, Palette::mainGradient().colors, {p.x, 0});
  expectColor(pixelAt(image.get(), static_cast<int>(p.x * s), static_cast<int>(p.y * s)), expected, "Try Again");
  // Close is a normal button: pale fill, not the gradient.
  const RGB closeFill = pixelAt(image.get(), static_cast<int>((close->frame.x + 4) * s),
                                static_cast<int>(close->frame.midY() * s));
  EXPECT_GT(closeFill.green, 180);
}

TEST_P(RenderWindowsTest, TheCodeReadsBackAsTheSampleLink) {
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg missing (zbar-tools)";
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher, description()};
  TemporaryFolder out;
  renderWindows(out.path(), mac.platform, [&](double seconds) { dispatcher.advance(seconds); });
  std::string read = run("zbarimg --quiet --raw '" + (out.path() / "pair-code.png").string() + "' 2>/dev/null");
  EXPECT_EQ(read, std::string(RenderSamples::kPairingLink) + "\n");
}

// The setup pages of a described Mac, drawn at the test's scale.
struct SetupRender {
  SetupRender(double scale, JSON mac) : setup([&] {
    mac["panels"] = {{"screens", JSON::array({{{"main", true}, {"scale", scale}}})}};
    return mac;
  }()) {}
  void render() {
    const auto context = setup.context();
    renderWindows(out.path(), setup.mac.platform, [&](double seconds) { setup.dispatcher.advance(seconds); }, &context);
  }
  std::vector<std::string> setupFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out.path()))
      if (entry.path().filename().string().starts_with("setup-")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  testing::SetupMac setup;
  TemporaryFolder out;
};

TEST_P(RenderWindowsTest, OneSetupFilePerStepOfThisMac) {
  SetupRender nine(scale(), {{"systemVersion", "14.1"}});
  nine.render();
  EXPECT_EQ(nine.setupFiles(), (std::vector<std::string>{"setup-0-welcome.png", "setup-1-getApp.png", "setup-2-control.png",
                                                         "setup-3-input.png", "setup-4-cleanup.png", "setup-5-restart.png",
                                                         "setup-6-login.png", "setup-7-pair.png", "setup-8-done.png"}));
  Image image(cairo_image_surface_create_from_png((nine.out.path() / "setup-7-pair.png").c_str()));
  ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(image.get()), std::lround(640 * scale()));
  EXPECT_EQ(cairo_image_surface_get_height(image.get()), std::lround(600 * scale()));
  EXPECT_TRUE(fs::exists(nine.out.path() / "pair-approval.png"));

  SetupRender twelve(scale(), {{"systemVersion", "14.2"},
                               {"workspace", {{"running", JSON::array({testing::runningApp(10, "com.apple.iWork.Keynote", "Keynote")})}}}});
  fs::create_directories(twelve.setup.mac.home.path() / ".claude");
  twelve.render();
  const auto files = twelve.setupFiles();
  ASSERT_EQ(files.size(), 12u);
  EXPECT_TRUE(fs::exists(twelve.out.path() / "setup-5-media.png"));
  EXPECT_TRUE(fs::exists(twelve.out.path() / "setup-10-pair.png"));
  EXPECT_TRUE(fs::exists(twelve.out.path() / "setup-11-done.png"));
}

TEST_P(RenderWindowsTest, TheStepCapsulesAndTheControlCard) {
  for (bool trusted : {true, false}) {
    SetupRender render(scale(), {{"systemVersion", "14.1"}, {"accessibility", {{"trusted", trusted}}}});
    render.render();
    // The frames of the layout: capsules 8 high at y 30, the current one 28 wide and drawn with the gradient.
    auto view = render.setup.view(SetupView::Step::control);
    const View body = view->body();
    TextEngine text;
    const LaidOut laid = layOut(body, {640, 600}, text);
    const LaidOut* current = laid.withTag("capsule-control");
    const LaidOut* other = laid.withTag("capsule-welcome");
    ASSERT_TRUE(current && other);
    EXPECT_EQ(current->frame.y, 30);
    EXPECT_EQ(current->frame.height, 8);
    EXPECT_EQ(current->frame.width, 28);
    EXPECT_EQ(other->frame.width, 8);
    EXPECT_LT(other->frame.x, current->frame.x);
    Image image(cairo_image_surface_create_from_png((render.out.path() / "setup-2-control.png").c_str()));
    ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
    const double s = scale();
    const auto& gradient = Palette::mainGradient().colors;
    expectColor(pixelAt(image.get(), static_cast<int>(current->frame.midX() * s), static_cast<int>(current->frame.midY() * s)),
                mix(gradient[0], gradient[1], 0.5), "current capsule");

    // The status card: green-tinted when trusted; pale, with the main "Allow…" button, when not.
    const LaidOut* card = laid.withTag("status");
    ASSERT_TRUE(card);
    const RGB inside = pixelAt(image.get(), static_cast<int>((card->frame.x + 6) * s), static_cast<int>(card->frame.midY() * s));
    if (trusted) {
      EXPECT_GT(inside.green, inside.red + 5) << "green-tinted";
      EXPECT_FALSE(laid.withText("Allow…"));
    } else {
      EXPECT_LT(inside.green, inside.red) << "pale violet";
      const LaidOut* allow = laid.withText("Allow…");
      ASSERT_TRUE(allow);
      EXPECT_EQ(allow->view->look.kind, LookButton::Kind::main);
    }
  }
}

TEST(SetupLayoutTest, TheBannerAndTheFooterFitTheWindow) {
  if (TextEngine().loadedFonts() < TextEngine::fontFiles().size()) GTEST_SKIP() << "fonts missing";
  testing::SetupMac setup;
  for (bool cameBack : {false, true}) {
    SetupView view(setup.context(), [] { return std::string(); }, [] {}, setupSteps(setup.mac.platform), cameBack,
                   SetupView::Step::control);
    const View body = view.body();
    TextEngine text;
    const LaidOut laid = layOut(body, {640, 600}, text);
    const LaidOut* banner = laid.withTag("banner");
    EXPECT_EQ(banner != nullptr, cameBack);
    const LaidOut* header = laid.withTag("header");
    const LaidOut* card = laid.withTag("card");
    const LaidOut* forward = laid.withTag("forward");
    ASSERT_TRUE(header && card && forward);
    if (banner) {
      EXPECT_GE(banner->frame.y, header->frame.maxY() + 14 - 0.5);
    }
    EXPECT_GE(card->frame.y, (banner ? banner->frame.maxY() : header->frame.maxY()) + 20 - 0.5) << cameBack;
    EXPECT_LE(forward->frame.maxY(), 600 - 20 + 0.5) << cameBack;
    EXPECT_GE(forward->frame.y, card->frame.maxY() + 20 - 0.5) << cameBack;
  }
}

TEST_P(RenderWindowsTest, TheGetAppCodeReadsBackAsTheAppStorePage) {
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg missing (zbar-tools)";
  SetupRender render(scale(), {{"systemVersion", "14.1"}});
  render.render();
  std::string read = run("zbarimg --quiet --raw '" + (render.out.path() / "setup-1-getApp.png").string() + "' 2>/dev/null");
  EXPECT_EQ(read, std::string(kCompanionAppStoreURL) + "\n");
  // The pair page draws no pairing code: the disclosure is closed.
  read = run("zbarimg --quiet --raw '" + (render.out.path() / "setup-7-pair.png").string() + "' 2>/dev/null");
  EXPECT_EQ(read, "");
}

INSTANTIATE_TEST_SUITE_P(Scales, RenderWindowsTest, ::testing::Values(1.0, 2.0));

// The executable itself, as a reviewer runs it.
TEST(RenderWindowsBinaryTest, RelativeMissingFolderIsMadeAndNothingElseHappens) {
  TemporaryFolder work;
  const fs::path home = work.path() / "home";
  fs::create_directories(home);
  const std::string prefix = "cd '" + work.path().string() + "' && HOME='" + home.string() +
                             "' LSAN_OPTIONS=print_suppressions=0:suppressions='" + ZIDAZ_SOURCE_DIR + "/lsan.supp' YORNZIDAZ_MAC= '" +
                             ZIDAZ_AGENT_EXECUTABLE + "' --render-windows ";
  int status = std::system((prefix + "out/a/b >stdout.txt 2>stderr.txt").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(work.path() / "stdout.txt"), "");
  EXPECT_EQ(readFile(work.path() / "stderr.txt"), "");
  EXPECT_TRUE(fs::exists(work.path() / "out/a/b/pair-approval.png"));
  EXPECT_TRUE(fs::exists(work.path() / "out/a/b/pair-code.png"));
  EXPECT_FALSE(fs::exists(home / "Library"));

  // A regular file where the folder should be: still status 0, no image anywhere.
  writeFileAtomically(work.path() / "plain", "x");
  status = std::system((prefix + "plain >stdout.txt 2>stderr.txt").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(work.path() / "stderr.txt"), "");
  EXPECT_EQ(readFile(work.path() / "plain"), "x");
  EXPECT_FALSE(fs::exists(home / "Library"));
}

// The agent hands the drawing over to the renderer beside it: a copy of the agent alone says so and fails.
TEST(RenderWindowsBinaryTest, AgentWithoutItsRendererFailsWithOneLine) {
  TemporaryFolder work;
  fs::copy_file(ZIDAZ_AGENT_EXECUTABLE, work.path() / "yornzidaz");
  const std::string command = "cd '" + work.path().string() + "' && HOME='" + work.path().string() +
                              "' YORNZIDAZ_MAC= ./yornzidaz --render-windows out >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(readFile(work.path() / "stdout.txt"), "");
  EXPECT_NE(readFile(work.path() / "stderr.txt").value_or("").find("yornzidaz-render could not be started"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(work.path() / "out"));
}

}  // namespace
}  // namespace zidaz

// The same suppression as lsan.supp, for this test process (LeakSanitizer reads this hook when it is linked in).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
