#include "controls/app_icons.h"

#include "platform/testing/test_mac.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>

namespace zidaz {
namespace {

// A PNG decoded with cairo: its size, its pixels as premultiplied 0xAARRGGBB words, and the
// bit depth and colour type its header names.
struct Decoded {
  int width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

Decoded decode(const Bytes& png) {
  Decoded out;
  if (png.size() < 26 || png.compare(1, 3, "PNG") != 0) return out;
  out.bitDepth = static_cast<unsigned char>(png[24]);
  out.colorType = static_cast<unsigned char>(png[25]);
  struct Reader {
    const Bytes& data;
    size_t at = 0;
  } reader{png};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* buffer, unsigned int length) {
        auto* from = static_cast<Reader*>(closure);
        if (from->data.size() - from->at < length) return CAIRO_STATUS_READ_ERROR;
        std::copy_n(from->data.data() + from->at, length, buffer);
        from->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    out.width = cairo_image_surface_get_width(surface);
    out.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x)
        out.pixels.push_back(reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride)[x]);
  }
  cairo_surface_destroy(surface);
  return out;
}

constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

// Left half red, right half blue.
Image halves(int width, int height) {
  Image image{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.pixels.push_back(x < width / 2 ? kRed : kBlue);
  return image;
}

TEST(AppIcons, AnyImageFillsThe128SquareAsAn8BitRGBAPNG) {
  struct Case {
    const char* name;
    int width, height;
  } cases[] = {{"square, larger", 512, 512}, {"wide, stretched", 64, 32}, {"tall, stretched", 20, 300}, {"one pixel", 1, 1}};
  for (const Case& c : cases) {
    auto png = iconPNG(halves(c.width, c.height));
    ASSERT_TRUE(png) << c.name;
    Decoded picture = decode(*png);
    EXPECT_EQ(picture.width, 128) << c.name;
    EXPECT_EQ(picture.height, 128) << c.name;
    EXPECT_EQ(picture.bitDepth, 8) << c.name;
    EXPECT_EQ(picture.colorType, 6) << c.name << ": colour with alpha";
    if (picture.pixels.empty()) continue;
    // Stretched, not fitted: the corners are the image's, with no transparent band.
    EXPECT_EQ(picture.at(0, 0), c.width == 1 ? kBlue : kRed) << c.name;
    EXPECT_EQ(picture.at(127, 127), kBlue) << c.name;
    EXPECT_EQ(picture.at(0, 127), c.width == 1 ? kBlue : kRed) << c.name;
    if (c.width > 1) {
      EXPECT_EQ(picture.at(40, 64), kRed) << c.name;
      EXPECT_EQ(picture.at(88, 64), kBlue) << c.name;
    }
  }
}

TEST(AppIcons, AnImageThatDrawsNothingHasNoPicture) {
  EXPECT_FALSE(iconPNG(Image{}));
  EXPECT_FALSE(iconPNG(Image{4, 4, std::vector<uint32_t>(15, kRed)}));
}

TEST(AppIcons, FileURLsGiveTheirPaths) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"file:///Applications/Music.app/", "/Applications/Music.app"},
      {"file://localhost/Applications/Music.app", "/Applications/Music.app"},
      {"file:///Applications/Final%20Cut%20Pro.app/", "/Applications/Final Cut Pro.app"},
      {"file:///", "/"},
      {"file:///Applications/Bad%2.app", std::nullopt},
      {"file:///Applications/Bad%zz.app", std::nullopt},
      {"https://example.com/Music.app", std::nullopt},
      {"/Applications/Music.app", std::nullopt},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(filePathOfURL(url), path) << url;
}

TEST(AppIcons, ABundlesIconComesFromItsFileAndAnUnknownBundleHasNone) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, JSON::parse(R"({"workspace": {
      "running": [{"pid": 7, "bundle": "com.example.pages", "bundleURL": "file:///Applications/Pages.app/"},
                  {"pid": 8, "bundle": "com.example.plain", "bundleURL": "file:///Applications/Plain.app/"}],
      "icons": {"/Applications/Pages.app": {"color": "#00FF00", "width": 64, "height": 32}}}})"));
  auto pages = appIconPNG(mac.workspace, "com.example.pages");
  ASSERT_TRUE(pages);
  Decoded drawn = decode(*pages);
  ASSERT_EQ(drawn.width, 128);
  EXPECT_EQ(drawn.at(64, 64), 0xFF00FF00u);
  EXPECT_EQ(drawn.at(0, 0) >> 24, 0u) << "a drawn icon has rounded corners";
  auto plain = appIconPNG(mac.workspace, "com.example.plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(decode(*plain).at(64, 64), 0xFF8E8E93u) << "the generic icon";
  EXPECT_FALSE(appIconPNG(mac.workspace, "com.example.unknown"));
}

}  // namespace
}  // namespace zidaz
