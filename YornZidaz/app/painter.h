#pragma once

// Painting laid-out views with cairo into bitmaps, and their PNG form. Points
// become pixels at the bitmap's scale. Only app/ and main.cpp reach this.

#include "app/layout.h"

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zidaz {

// An ARGB bitmap of whole pixels.
class Bitmap {
 public:
  struct Pixel {
    int red = 0, green = 0, blue = 0, alpha = 0;  // 0 to 255, not premultiplied
  };

  Bitmap(int width, int height);
  bool valid() const;
  int width() const;
  int height() const;
  // The pixel at (x, y); transparent outside.
  Pixel pixel(int x, int y) const;
  cairo_surface_t* surface() const { return surface_.get(); }

 private:
  struct Release {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
  };
  std::unique_ptr<cairo_surface_t, Release> surface_;
};

// The window of `size` points, laid out as `root`, at `scale` pixels per point.
Bitmap paintWindow(const LaidOut& root, Size size, double scale);
// PNG through cairo; none when encoding fails.
std::optional<std::string> encodePNG(const Bitmap& bitmap);

// The status item's template image: 18 × 18 points at `scale`, black where drawn, clear elsewhere.
Bitmap menuBarIcon(double scale);

}  // namespace zidaz
