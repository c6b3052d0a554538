#pragma once

// Bitmaps drawn with cairo, and their PNG form: what the agent itself paints
// (the status item's icon). The windows are painted apart (app/painter.h), by
// the review renderer only, so that the agent never loads the text stack.

#include <cairo.h>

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

// PNG through cairo; none when encoding fails.
std::optional<std::string> encodePNG(const Bitmap& bitmap);

// The status item's template image: 18 × 18 points at `scale`, black where drawn, clear elsewhere.
Bitmap menuBarIcon(double scale);

// Adds the key-pad outline of the app's mark, its unit square `k` points wide at the origin given,
// to the current path (the status icon cuts the three keys out of it; the windows draw it whole).
void padOutline(cairo_t* cr, double originX, double originY, double k);

}  // namespace zidaz
