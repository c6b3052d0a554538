#include "app/bitmap.h"

#include "ui/look.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zidaz {

namespace {

struct ReleaseContext {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using Context = std::unique_ptr<cairo_t, ReleaseContext>;

// Plain circular corners, for the status-bar icon whose numbers are given as such.
void roundedRect(cairo_t* cr, double x, double y, double width, double height, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - radius, y + radius, radius, -std::numbers::pi / 2, 0);
  cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, std::numbers::pi / 2);
  cairo_arc(cr, x + radius, y + height - radius, radius, std::numbers::pi / 2, std::numbers::pi);
  cairo_arc(cr, x + radius, y + radius, radius, std::numbers::pi, 3 * std::numbers::pi / 2);
  cairo_close_path(cr);
}

}  // namespace

void padOutline(cairo_t* cr, double originX, double originY, double k) {
  using Pad = AppMark::Pad;
  auto at = [&](Point p) { return Point{originX + p.x * k, originY + p.y * k}; };
  const double pi = std::numbers::pi;
  Point start = at(Pad::kStart), topEnd = at(Pad::kTopEnd), big = at(Pad::kBigCentre);
  Point bottomLeft = at(Pad::kBottomLeft), lower = at(Pad::kLowerCentre), leftTop = at(Pad::kLeftTop),
        upper = at(Pad::kUpperCentre);
  // Arcs "with clockwise false" in the flipped space of y growing downwards sweep with increasing angle.
  cairo_new_sub_path(cr);
  cairo_move_to(cr, start.x, start.y);
  cairo_line_to(cr, topEnd.x, topEnd.y);
  cairo_arc(cr, big.x, big.y, Pad::kBigRadius * k, -pi / 2, pi / 2);
  cairo_line_to(cr, bottomLeft.x, bottomLeft.y);
  cairo_arc(cr, lower.x, lower.y, Pad::kSmallRadius * k, pi / 2, pi);
  cairo_line_to(cr, leftTop.x, leftTop.y);
  cairo_arc(cr, upper.x, upper.y, Pad::kSmallRadius * k, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

Bitmap::Bitmap(int width, int height)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 0), std::max(height, 0))) {}

bool Bitmap::valid() const { return cairo_surface_status(surface_.get()) == CAIRO_STATUS_SUCCESS; }
int Bitmap::width() const { return cairo_image_surface_get_width(surface_.get()); }
int Bitmap::height() const { return cairo_image_surface_get_height(surface_.get()); }

Bitmap::Pixel Bitmap::pixel(int x, int y) const {
  if (!valid() || x < 0 || y < 0 || x >= width() || y >= height()) return {};
  cairo_surface_flush(surface_.get());
  const unsigned char* row = cairo_image_surface_get_data(surface_.get()) + y * cairo_image_surface_get_stride(surface_.get());
  const uint32_t value = reinterpret_cast<const uint32_t*>(row)[x];
  const int alpha = static_cast<int>(value >> 24);
  if (alpha == 0) return {};
  auto unpremultiply = [alpha](uint32_t channel) {
    return static_cast<int>(std::lround(static_cast<double>(channel & 0xFF) * 255.0 / alpha));
  };
  return {unpremultiply(value >> 16), unpremultiply(value >> 8), unpremultiply(value), alpha};
}

std::optional<std::string> encodePNG(const Bitmap& bitmap) {
  if (!bitmap.valid()) return std::nullopt;
  std::string png;
  auto append = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  if (cairo_surface_write_to_png_stream(bitmap.surface(), append, &png) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return png;
}

Bitmap menuBarIcon(double scale) {
  const double size = MenuBarIcon::kSize;
  Bitmap bitmap(static_cast<int>(std::lround(size * scale)), static_cast<int>(std::lround(size * scale)));
  if (!bitmap.valid()) return bitmap;
  Context context(cairo_create(bitmap.surface()));
  cairo_t* cr = context.get();
  cairo_scale(cr, scale, scale);
  padOutline(cr, 0, 0, size / 100);
  for (const auto& hole : MenuBarIcon::kHoles) roundedRect(cr, hole.x, hole.y, hole.width, hole.height, hole.radius);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_fill(cr);
  cairo_surface_flush(bitmap.surface());
  return bitmap;
}

}  // namespace zidaz
