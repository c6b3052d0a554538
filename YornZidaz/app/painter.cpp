#include "app/painter.h"

#include "ui/look.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace zidaz {

namespace {

struct ReleaseContext {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};
struct ReleasePattern {
  void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};
struct ReleaseSurface {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Context = std::unique_ptr<cairo_t, ReleaseContext>;
using Pattern = std::unique_ptr<cairo_pattern_t, ReleasePattern>;
using Surface = std::unique_ptr<cairo_surface_t, ReleaseSurface>;

void setColor(cairo_t* cr, const Color& color) {
  cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
}

void addStop(cairo_pattern_t* pattern, double offset, const Color& color) {
  cairo_pattern_add_color_stop_rgba(pattern, offset, color.red, color.green, color.blue, color.alpha);
}

// A linear gradient from `from` to `to`, its colours evenly spaced.
Pattern linear(Point from, Point to, const std::vector<Color>& colors) {
  Pattern pattern(cairo_pattern_create_linear(from.x, from.y, to.x, to.y));
  for (size_t i = 0; i < colors.size(); ++i)
    addStop(pattern.get(), colors.size() > 1 ? static_cast<double>(i) / static_cast<double>(colors.size() - 1) : 0,
            colors[i]);
  return pattern;
}

void setFill(cairo_t* cr, const Fill& fill, const Frame& frame) {
  if (const auto* color = std::get_if<Color>(&fill)) {
    setColor(cr, *color);
    return;
  }
  const auto& gradient = std::get<LinearGradient>(fill);
  Pattern pattern = linear({frame.x + gradient.start.x * frame.width, frame.y + gradient.start.y * frame.height},
                           {frame.x + gradient.end.x * frame.width, frame.y + gradient.end.y * frame.height},
                           gradient.colors);
  cairo_set_source(cr, pattern.get());
}

// A rounded rectangle with continuous corners, approximated: each corner's
// curve starts 1.28 radii from the corner and its control points sit closer
// to the corner than a circle's, so the edge flows into the curve without the
// kink of a circular arc.
void continuousRoundedRect(cairo_t* cr, const Frame& f, double radius) {
  const double half = std::min(f.width, f.height) / 2;
  radius = std::clamp(radius, 0.0, half);
  if (radius <= 0) {
    cairo_rectangle(cr, f.x, f.y, f.width, f.height);
    return;
  }
  const double extent = std::min(radius * 1.28, half);
  const double control = extent * 0.34;  // from the corner, along each edge
  cairo_new_sub_path(cr);
  cairo_move_to(cr, f.x + extent, f.y);
  cairo_line_to(cr, f.maxX() - extent, f.y);
  cairo_curve_to(cr, f.maxX() - control, f.y, f.maxX(), f.y + control, f.maxX(), f.y + extent);
  cairo_line_to(cr, f.maxX(), f.maxY() - extent);
  cairo_curve_to(cr, f.maxX(), f.maxY() - control, f.maxX() - control, f.maxY(), f.maxX() - extent, f.maxY());
  cairo_line_to(cr, f.x + extent, f.maxY());
  cairo_curve_to(cr, f.x + control, f.maxY(), f.x, f.maxY() - control, f.x, f.maxY() - extent);
  cairo_line_to(cr, f.x, f.y + extent);
  cairo_curve_to(cr, f.x, f.y + control, f.x + control, f.y, f.x + extent, f.y);
  cairo_close_path(cr);
}

// Three passes of a box blur over an A8 mask approximate a Gaussian of `sigma` pixels.
void blurMask(cairo_surface_t* mask, double sigma) {
  if (sigma < 0.5) return;
  cairo_surface_flush(mask);
  const int width = cairo_image_surface_get_width(mask), height = cairo_image_surface_get_height(mask);
  const int stride = cairo_image_surface_get_stride(mask);
  unsigned char* data = cairo_image_surface_get_data(mask);
  const int box = std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
  std::vector<unsigned char> line(static_cast<size_t>(std::max(width, height)));
  auto pass = [&](int count, int length, auto at) {
    for (int n = 0; n < count; ++n) {
      for (int i = 0; i < length; ++i) line[static_cast<size_t>(i)] = *at(n, i);
      int sum = 0;
      for (int i = -box; i <= box; ++i) sum += (i >= 0 && i < length) ? line[static_cast<size_t>(i)] : 0;
      const int window = 2 * box + 1;
      for (int i = 0; i < length; ++i) {
        *at(n, i) = static_cast<unsigned char>((sum + window / 2) / window);
        const int leaving = i - box, entering = i + box + 1;
        if (leaving >= 0) sum -= line[static_cast<size_t>(leaving)];
        if (entering < length) sum += line[static_cast<size_t>(entering)];
      }
    }
  };
  for (int round = 0; round < 3; ++round) {
    pass(height, width, [&](int row, int column) { return data + row * stride + column; });
    pass(width, height, [&](int column, int row) { return data + row * stride + column; });
  }
  cairo_surface_mark_dirty(mask);
}

class Painter {
 public:
  Painter(cairo_t* cr, double scale, Size window) : cr_(cr), scale_(scale), window_(window) {}

  void paint(const LaidOut& node, const Color& ink) {
    const View& view = *node.view;
    const Frame& f = node.frame;
    switch (view.kind) {
      case View::Kind::wallpaper: paintWallpaper(Wallpaper{}); return;
      case View::Kind::text: paintText(node.text, f, view.color.value_or(ink)); return;
      case View::Kind::button:
        // A plain button draws its label view and nothing around it.
        if (!view.children.empty()) paintChildren(node, ink);
        else paintButton(node);
        return;
      case View::Kind::shape: paintShape(view, f); return;
      case View::Kind::image: paintImage(view, f); return;
      case View::Kind::opacity:
        cairo_push_group(cr_);
        paintChildren(node, ink);
        cairo_pop_group_to_source(cr_);
        cairo_paint_with_alpha(cr_, view.amount);
        return;
      case View::Kind::shadow:
        paintShadow(view.shadowValue, f, [&](Painter& painter) { painter.paintChildren(node, ink); });
        paintChildren(node, ink);
        return;
      case View::Kind::innerBorder: {
        paintChildren(node, ink);
        const double half = view.lineWidth / 2;
        continuousRoundedRect(cr_, {f.x + half, f.y + half, f.width - view.lineWidth, f.height - view.lineWidth},
                              view.cornerRadius - half);
        setColor(cr_, view.color.value_or(Color::white()));
        cairo_set_line_width(cr_, view.lineWidth);
        cairo_set_miter_limit(cr_, 10);
        cairo_stroke(cr_);
        return;
      }
      case View::Kind::foreground: paintChildren(node, view.color.value_or(ink)); return;
      default: paintChildren(node, ink); return;
    }
  }

 private:
  void paintChildren(const LaidOut& node, const Color& ink) {
    for (const auto& child : node.children) paint(child, ink);
  }

  void paintWallpaper(const Wallpaper& paper) {
    const double w = window_.width, h = window_.height;
    cairo_save(cr_);
    // 1. Base.
    cairo_rectangle(cr_, 0, 0, w, h);
    Pattern base = linear({0, 0}, {0.4 * w, h}, {paper.top, paper.middle, paper.bottom});
    cairo_set_source(cr_, base.get());
    cairo_fill(cr_);
    // 2. Upper glow, keeping its open curve for the ridge light.
    auto glowCurve = [&] {
      cairo_move_to(cr_, 0.8 * w, 0);
      cairo_curve_to(cr_, 0.75 * w, 0.09 * h, 0.73 * w, 0.2 * h, 0.73 * w, 0.3 * h);
      cairo_curve_to(cr_, 0.73 * w, 0.46 * h, 0.88 * w, 0.56 * h, w, 0.62 * h);
    };
    glowCurve();
    cairo_line_to(cr_, w, 0);
    cairo_close_path(cr_);
    Pattern glow = linear({w, 0}, {0.76 * w, 0.6 * h}, {paper.high.withOpacity(0.95), paper.high.withOpacity(0.15)});
    cairo_set_source(cr_, glow.get());
    cairo_fill(cr_);
    // 3. Ridge light.
    glowCurve();
    Pattern ridge = linear({0.8 * w, 0}, {0.8 * w, 0.45 * h}, {Color::white(0.9), Color::white(0)});
    cairo_set_source(cr_, ridge.get());
    cairo_set_line_width(cr_, 1.5);
    cairo_stroke(cr_);
    // 4. Thin arc.
    cairo_move_to(cr_, 0.3 * w, 0.17 * h);
    cairo_curve_to(cr_, 0.42 * w, 0.1 * h, 0.5 * w, 0.12 * h, 0.62 * w, 0);
    setColor(cr_, Color::white(0.55));
    cairo_set_line_width(cr_, 1.2);
    cairo_stroke(cr_);
    // 5. Lower band.
    cairo_move_to(cr_, 0, 0.9 * h);
    cairo_curve_to(cr_, 0.15 * w, 0.8 * h, 0.34 * w, h, 0.52 * w, 0.93 * h);
    cairo_curve_to(cr_, 0.7 * w, 0.86 * h, 0.85 * w, 0.8 * h, w, 0.8 * h);
    cairo_line_to(cr_, w, h);
    cairo_line_to(cr_, 0, h);
    cairo_close_path(cr_);
    Pattern band = linear({0, 0.85 * h}, {w, h}, {paper.low.withOpacity(0.25), paper.low.withOpacity(0.85)});
    cairo_set_source(cr_, band.get());
    cairo_fill(cr_);
    cairo_restore(cr_);
  }

  void paintText(const TextLayout& layout, const Frame& f, const Color& color) {
    if (!layout) return;
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    const double x = static_cast<double>(logical.x) / PANGO_SCALE, width = static_cast<double>(logical.width) / PANGO_SCALE;
    const double y = static_cast<double>(logical.y) / PANGO_SCALE, height = static_cast<double>(logical.height) / PANGO_SCALE;
    setColor(cr_, color);
    cairo_move_to(cr_, f.x + (f.width - width) / 2 - x, f.y + (f.height - height) / 2 - y);
    pango_cairo_show_layout(cr_, layout.get());
  }

  void paintButton(const LaidOut& node) {
    const View& view = *node.view;
    const LookButton& look = view.look;
    const Frame& f = node.frame;
    const double opacity = look.opacity();
    if (opacity < 1) cairo_push_group(cr_);
    switch (look.kind) {
      case LookButton::Kind::main:
        paintShadow({Palette::accent.withOpacity(0.28), 8, {0, 3}}, f, [&](Painter& painter) {
          continuousRoundedRect(painter.cr_, f, look.cornerRadius());
          cairo_set_source_rgb(painter.cr_, 0, 0, 0);
          cairo_fill(painter.cr_);
        });
        continuousRoundedRect(cr_, f, look.cornerRadius());
        setFill(cr_, Palette::mainGradient(), f);
        cairo_fill(cr_);
        break;
      case LookButton::Kind::normal:
        continuousRoundedRect(cr_, f, look.cornerRadius());
        setColor(cr_, Palette::paleFill);
        cairo_fill(cr_);
        break;
      case LookButton::Kind::quiet: break;
    }
    const Color label = look.kind == LookButton::Kind::main     ? Color::white()
                        : look.kind == LookButton::Kind::normal ? Palette::ink
                                                                : Palette::accent;
    paintText(node.text, f, label);
    if (opacity < 1) {
      cairo_pop_group_to_source(cr_);
      cairo_paint_with_alpha(cr_, opacity);
    }
  }

  void paintShape(const View& view, const Frame& f) {
    switch (view.shape) {
      case View::ShapeKind::rectangle: cairo_rectangle(cr_, f.x, f.y, f.width, f.height); break;
      case View::ShapeKind::roundedRectangle: continuousRoundedRect(cr_, f, view.cornerRadius); break;
      case View::ShapeKind::circle:
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, f.midX(), f.midY(), std::min(f.width, f.height) / 2, 0, 2 * std::numbers::pi);
        break;
    }
    setFill(cr_, view.fill, f);
    cairo_fill(cr_);
  }

  void paintImage(const View& view, const Frame& f) {
    switch (view.image) {
      case View::ImageKind::qr: paintQR(view, f); return;
      case View::ImageKind::symbol: paintSymbol(view, f); return;
      case View::ImageKind::appMark: paintAppMark(f); return;
      case View::ImageKind::spinner: paintSpinner(f); return;
    }
  }

  // The code's modules at one pixel each, stretched into the frame with nearest-neighbour sampling.
  void paintQR(const View& view, const Frame& f) {
    if (!view.qr || view.qr->modules <= 0) return;
    const int modules = view.qr->modules;
    Surface image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, modules, modules));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_surface_flush(image.get());
    unsigned char* data = cairo_image_surface_get_data(image.get());
    const int stride = cairo_image_surface_get_stride(image.get());
    for (int row = 0; row < modules; ++row) {
      auto* pixels = reinterpret_cast<uint32_t*>(data + row * stride);
      for (int column = 0; column < modules; ++column) pixels[column] = view.qr->isDark(column, row) ? 0 : 0xFFFFFF;
    }
    cairo_surface_mark_dirty(image.get());
    cairo_save(cr_);
    cairo_rectangle(cr_, f.x, f.y, f.width, f.height);
    cairo_clip(cr_);
    cairo_translate(cr_, f.x, f.y);
    cairo_scale(cr_, f.width / modules, f.height / modules);
    cairo_set_source_surface(cr_, image.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
    cairo_paint(cr_);
    cairo_restore(cr_);
  }

  // Our own icons for the symbol names the windows use.
  void paintSymbol(const View& view, const Frame& f) {
    const Color color = view.color.value_or(Palette::ink);
    const double size = view.font.pointSize();
    const double line = size * (view.font.resolvedWeight() == FontWeight::regular ? 0.07 : 0.085);
    cairo_save(cr_);
    // No line from whatever was drawn before.
    cairo_new_path(cr_);
    setColor(cr_, color);
    cairo_set_line_width(cr_, line);
    const double radius = std::min(f.width, f.height) / 2 - line;
    if (view.symbol == "checkmark.circle.fill" || view.symbol == "checkmark.seal.fill") {
      // A filled disc with the check cut out of it.
      cairo_arc(cr_, f.midX(), f.midY(), radius + line / 2, 0, 2 * std::numbers::pi);
      cairo_fill(cr_);
      cairo_set_source_rgb(cr_, 1, 1, 1);
      cairo_set_line_width(cr_, size * 0.1);
      cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
      cairo_move_to(cr_, f.midX() - 0.22 * radius * 2, f.midY() + 0.02 * radius * 2);
      cairo_line_to(cr_, f.midX() - 0.06 * radius * 2, f.midY() + 0.18 * radius * 2);
      cairo_line_to(cr_, f.midX() + 0.24 * radius * 2, f.midY() - 0.16 * radius * 2);
      cairo_stroke(cr_);
    } else if (view.symbol == "circle.dashed") {
      const double dashes[] = {radius * 0.35, radius * 0.28};
      cairo_set_dash(cr_, dashes, 2, 0);
      cairo_arc(cr_, f.midX(), f.midY(), radius, 0, 2 * std::numbers::pi);
      cairo_stroke(cr_);
    } else if (view.symbol == "chevron.right") {
      cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
      cairo_move_to(cr_, f.midX() - 0.15 * size, f.midY() - 0.3 * size);
      cairo_line_to(cr_, f.midX() + 0.15 * size, f.midY());
      cairo_line_to(cr_, f.midX() - 0.15 * size, f.midY() + 0.3 * size);
      cairo_stroke(cr_);
    } else if (view.symbol == "ipad.landscape.and.iphone") {
      // A tablet on its side, and a phone standing in front of its right end.
      const double h = size, w = f.width;
      const double x = f.x, y = f.midY() - h / 2;
      const Frame tablet{x + line / 2, y + 0.14 * h, 0.78 * w, 0.62 * h};
      const Frame phone{x + 0.70 * w, y + 0.30 * h, 0.28 * w, 0.66 * h};
      continuousRoundedRect(cr_, tablet, 0.1 * h);
      cairo_stroke(cr_);
      // The phone hides the tablet's edge behind it.
      cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
      continuousRoundedRect(cr_, {phone.x - line, phone.y - line, phone.width + 2 * line, phone.height + 2 * line},
                            0.1 * h + line);
      cairo_fill(cr_);
      cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
      continuousRoundedRect(cr_, phone, 0.08 * h);
      cairo_stroke(cr_);
      cairo_arc(cr_, phone.midX(), phone.maxY() - 0.1 * h, line * 0.6, 0, 2 * std::numbers::pi);
      cairo_fill(cr_);
    } else {
      // A name without an icon of ours: a plain ring, so that the place stays visible.
      cairo_arc(cr_, f.midX(), f.midY(), radius, 0, 2 * std::numbers::pi);
      cairo_stroke(cr_);
    }
    cairo_restore(cr_);
  }

  void paintAppMark(const Frame& f) {
    const double s = std::min(f.width, f.height);
    const double g = AppMark::kGlyph * s, k = g / 100;
    const Frame tile{f.midX() - s / 2, f.midY() - s / 2, s, s};
    paintShadow({Color::black(AppMark::kShadowOpacity), AppMark::kShadowRadius * s, {0, AppMark::kShadowOffset * s}},
                tile, [&](Painter& painter) {
                  continuousRoundedRect(painter.cr_, tile, AppMark::kTileRadius * s);
                  cairo_set_source_rgb(painter.cr_, 0, 0, 0);
                  cairo_fill(painter.cr_);
                });
    continuousRoundedRect(cr_, tile, AppMark::kTileRadius * s);
    setColor(cr_, Palette::ink);
    cairo_fill(cr_);
    const double gx = tile.midX() - g / 2, gy = tile.midY() - g / 2;
    padOutline(cr_, gx, gy, k);
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_fill(cr_);
    for (const auto& key : AppMark::kKeys) {
      continuousRoundedRect(cr_, {gx + key.x * k, gy + key.y * k, key.size * k, key.size * k},
                            AppMark::kKeyRadius * key.size * k);
      setColor(cr_, key.color);
      cairo_fill(cr_);
    }
  }

  void paintSpinner(const Frame& f) {
    const double radius = std::min(f.width, f.height) / 2;
    cairo_save(cr_);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr_, radius * 0.22);
    for (int tick = 0; tick < 8; ++tick) {
      const double angle = tick * std::numbers::pi / 4;
      setColor(cr_, Palette::mutedInk.withOpacity(0.25 + 0.75 * tick / 7.0));
      cairo_move_to(cr_, f.midX() + std::cos(angle) * radius * 0.45, f.midY() + std::sin(angle) * radius * 0.45);
      cairo_line_to(cr_, f.midX() + std::cos(angle) * radius * 0.9, f.midY() + std::sin(angle) * radius * 0.9);
      cairo_stroke(cr_);
    }
    cairo_restore(cr_);
  }

  // A drop shadow: what `draw` paints becomes an alpha mask, blurred (cairo has
  // no blur), offset and filled with the shadow's colour.
  template <typename Draw>
  void paintShadow(const Shadow& shadow, const Frame& f, Draw draw) {
    const double margin = 3 * shadow.radius + 2;
    const Frame area{f.x - margin, f.y - margin, f.width + 2 * margin, f.height + 2 * margin};
    const int width = static_cast<int>(std::ceil(area.width * scale_)), height = static_cast<int>(std::ceil(area.height * scale_));
    if (width <= 0 || height <= 0) return;
    Surface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
    if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return;
    {
      Context context(cairo_create(mask.get()));
      cairo_scale(context.get(), scale_, scale_);
      cairo_translate(context.get(), -area.x, -area.y);
      Painter painter(context.get(), scale_, window_);
      draw(painter);
    }
    // A shadow of radius r is a Gaussian of about r / 2 points.
    blurMask(mask.get(), shadow.radius / 2 * scale_);
    cairo_save(cr_);
    cairo_translate(cr_, area.x + shadow.offset.x, area.y + shadow.offset.y);
    cairo_scale(cr_, 1 / scale_, 1 / scale_);
    setColor(cr_, shadow.color);
    cairo_mask_surface(cr_, mask.get(), 0, 0);
    cairo_restore(cr_);
  }

  cairo_t* cr_;
  double scale_;
  Size window_;
};

}  // namespace

Bitmap paintWindow(const LaidOut& root, Size size, double scale) {
  Bitmap bitmap(static_cast<int>(std::lround(size.width * scale)), static_cast<int>(std::lround(size.height * scale)));
  if (!bitmap.valid()) return bitmap;
  Context context(cairo_create(bitmap.surface()));
  cairo_scale(context.get(), scale, scale);
  Painter(context.get(), scale, size).paint(root, Palette::ink);
  cairo_surface_flush(bitmap.surface());
  return bitmap;
}

}  // namespace zidaz
