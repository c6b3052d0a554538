#include "app/painter.h"

#include "ui/look.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zidaz {
namespace {

TEST(MenuBarIconTest, OutlineWithThreeKeysCutOut) {
  for (double scale : {1.0, 2.0}) {
    Bitmap icon = menuBarIcon(scale);
    ASSERT_EQ(icon.width(), 18 * scale);
    ASSERT_EQ(icon.height(), 18 * scale);
    auto at = [&](double x, double y) { return icon.pixel(static_cast<int>(x * scale), static_cast<int>(y * scale)); };
    // Inside the outline, clear of the keys: black and opaque.
    EXPECT_EQ(at(9, 3).alpha, 255) << scale;
    EXPECT_EQ(at(9, 3).red, 0);
    EXPECT_EQ(at(9, 15).alpha, 255);
    // The middle key is a hole; so are the corners outside the outline.
    EXPECT_EQ(at(8.9, 9.8).alpha, 0) << scale;
    EXPECT_EQ(at(4.3, 10.4).alpha, 0);
    EXPECT_EQ(at(0.5, 0.5).alpha, 0);
    EXPECT_EQ(at(17.5, 17.5).alpha, 0);
  }
}

TEST(PainterTest, DisabledMainButtonIsDrawnAtReducedOpacity) {
  TextEngine engine;
  for (bool enabled : {true, false}) {
    View row = button("Pair", {.kind = LookButton::Kind::main, .enabled = enabled}, "approve").frame(120, 40);
    LaidOut laidOut = layOut(row, {120, 40}, engine);
    const LaidOut* node = laidOut.withText("Pair");
    ASSERT_TRUE(node);
    Bitmap bitmap = paintWindow(laidOut, {120, 40}, 1);
    Bitmap::Pixel p = bitmap.pixel(static_cast<int>(node->frame.x + 3), static_cast<int>(node->frame.midY()));
    EXPECT_NEAR(p.alpha, enabled ? 255 : std::lround(0.45 * 255), 2) << enabled;
    // Still the gradient's leading colour, only fainter.
    EXPECT_NEAR(p.red, 116, 4);
    EXPECT_NEAR(p.blue, 255, 4);
  }
}

TEST(PainterTest, ShadowIsABlurredOffsetTint) {
  TextEngine engine;
  View card = roundedRectangle(0, Color::white()).shadow(Color::black(1), 8, {0, 6}).frame(40, 40).padding(30);
  LaidOut laidOut = layOut(card, {100, 100}, engine);
  Bitmap bitmap = paintWindow(laidOut, {100, 100}, 2);
  // Below the shape the shadow shows, fading with distance; above it there is less of it.
  const int below = bitmap.pixel(100, 2 * 73).alpha, further = bitmap.pixel(100, 2 * 80).alpha;
  const int above = bitmap.pixel(100, 2 * 27).alpha;
  EXPECT_GT(below, further);
  EXPECT_GT(further, 0);
  EXPECT_GT(below, above);
  EXPECT_EQ(bitmap.pixel(100, 100).red, 255);  // the shape itself, over its shadow
  EXPECT_EQ(bitmap.pixel(0, 0).alpha, 0);
}

TEST(PainterTest, AppMarkTilePadAndKeys) {
  TextEngine engine;
  View mark = appMarkView().frame(104, 104);
  LaidOut laidOut = layOut(mark, {104, 104}, engine);
  Bitmap bitmap = paintWindow(laidOut, {104, 104}, 2);
  // s = 104, the glyph 64.48 points wide from (19.76, 19.76), k = 0.6448.
  auto at = [&](double x, double y) { return bitmap.pixel(static_cast<int>(x * 2), static_cast<int>(y * 2)); };
  auto expectRGB = [](Bitmap::Pixel p, int r, int g, int b, const char* where) {
    EXPECT_NEAR(p.red, r, 3) << where;
    EXPECT_NEAR(p.green, g, 3) << where;
    EXPECT_NEAR(p.blue, b, 3) << where;
    EXPECT_EQ(p.alpha, 255) << where;
  };
  expectRGB(at(52, 4), 23, 23, 42, "tile");
  expectRGB(at(26.2, 24.9), 23, 23, 42, "tile beside the pad's upper corner");
  expectRGB(at(52, 29.4), 255, 255, 255, "pad");
  expectRGB(at(51.03, 55.3), 41, 150, 255, "middle key");
  expectRGB(at(35.8, 57.5), 23, 23, 42, "leading key");
  // The tile's rounded corner leaves the frame's corner clear but for a faint shadow.
  EXPECT_LT(at(0.5, 0.5).alpha, 60);
}

TEST(PainterTest, PNGThroughCairo) {
  Bitmap bitmap(3, 2);
  auto png = encodePNG(bitmap);
  ASSERT_TRUE(png);
  ASSERT_GT(png->size(), 24u);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  // The header's width and height, big-endian.
  auto word = [&](size_t at) {
    return (static_cast<unsigned char>((*png)[at]) << 24) | (static_cast<unsigned char>((*png)[at + 1]) << 16) |
           (static_cast<unsigned char>((*png)[at + 2]) << 8) | static_cast<unsigned char>((*png)[at + 3]);
  };
  EXPECT_EQ(word(16), 3);
  EXPECT_EQ(word(20), 2);
}

}  // namespace
}  // namespace zidaz
