#include "controls/app_icons.h"

#include "base/digits.h"

#include <cairo.h>
#include <png.h>

#include <csetjmp>

#include <memory>
#include <vector>
#include <string_view>

namespace zidaz {

namespace {

struct SurfaceFree {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextFree {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using Context = std::unique_ptr<cairo_t, ContextFree>;

// The bitmap's premultiplied words as 8-bit RGBA PNG (colour type 6, whatever the pixels hold: a
// fully opaque icon stays RGBA, as the device expects), written by libpng.
std::optional<Bytes> encodePNG(cairo_surface_t* bitmap) {
  cairo_surface_flush(bitmap);
  const int width = cairo_image_surface_get_width(bitmap);
  const int height = cairo_image_surface_get_height(bitmap);
  const int stride = cairo_image_surface_get_stride(bitmap);
  const unsigned char* data = cairo_image_surface_get_data(bitmap);
  std::vector<png_byte> rows(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    const auto* words = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    png_byte* out = rows.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int x = 0; x < width; ++x, out += 4) {
      const uint32_t word = words[x];
      const uint32_t alpha = word >> 24;
      auto channel = [&](int shift) {
        const uint32_t value = word >> shift & 0xFF;
        return static_cast<png_byte>(alpha == 0 ? 0 : (value * 255 + alpha / 2) / alpha);
      };
      out[0] = channel(16);
      out[1] = channel(8);
      out[2] = channel(0);
      out[3] = static_cast<png_byte>(alpha);
    }
  }
  // One pass with quick compression: the device asks for some twenty icons in a row, and a few
  // more kilobytes of a 128 x 128 picture cost nothing on the wire.
  std::vector<png_bytep> rowPointers(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    rowPointers[static_cast<size_t>(y)] = rows.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
  // Written only through its address, which libpng's callback holds.
  Bytes png;
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = writer ? png_create_info_struct(writer) : nullptr;
  if (!info) {
    png_destroy_write_struct(&writer, nullptr);
    return std::nullopt;
  }
  // libpng reports its errors by longjmp: no object with a destructor is made between here and the end.
  if (setjmp(png_jmpbuf(writer))) {
    png_destroy_write_struct(&writer, &info);
    return std::nullopt;
  }
  png_set_write_fn(
      writer, &png,
      [](png_structp from, png_bytep data, png_size_t length) {
        static_cast<Bytes*>(png_get_io_ptr(from))->append(reinterpret_cast<const char*>(data), length);
      },
      nullptr);
  png_set_IHDR(writer, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(writer, 1);
  png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_rows(writer, info, rowPointers.data());
  png_write_png(writer, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&writer, &info);
  return png;
}

// The surface halved in each dimension that is at least twice the icon's side: a bilinear sample at
// exactly half scale averages each 2 x 2 block, so a large image shrinks in a few cheap steps with
// every pixel counted, instead of one costly filter over the whole source.
Surface halved(cairo_surface_t* source) {
  const int width = cairo_image_surface_get_width(source);
  const int height = cairo_image_surface_get_height(source);
  const int newWidth = width >= 2 * kIconSide ? width / 2 : width;
  const int newHeight = height >= 2 * kIconSide ? height / 2 : height;
  Surface smaller(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, newWidth, newHeight));
  Context context(cairo_create(smaller.get()));
  cairo_scale(context.get(), static_cast<double>(newWidth) / width, static_cast<double>(newHeight) / height);
  cairo_set_source_surface(context.get(), source, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(context.get()), CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(cairo_get_source(context.get()), CAIRO_EXTEND_PAD);
  cairo_set_operator(context.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(context.get());
  return smaller;
}

}  // namespace

std::optional<Bytes> iconPNG(const Image& image) {
  if (!image.isDrawable()) return std::nullopt;
  const int stride = image.width * 4;
  if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, image.width) != stride) return std::nullopt;
  // Cairo only reads the source: its words are drawn where they are, without a copy.
  Surface source(cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(image.pixels.data())), CAIRO_FORMAT_ARGB32, image.width,
      image.height, stride));
  Surface bitmap(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSide, kIconSide));
  if (cairo_surface_status(source.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_status(bitmap.get()) != CAIRO_STATUS_SUCCESS)
    return std::nullopt;
  while (cairo_image_surface_get_width(source.get()) >= 2 * kIconSide ||
         cairo_image_surface_get_height(source.get()) >= 2 * kIconSide) {
    source = halved(source.get());
    if (cairo_surface_status(source.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  }
  const int width = cairo_image_surface_get_width(source.get());
  const int height = cairo_image_surface_get_height(source.get());
  Context context(cairo_create(bitmap.get()));
  cairo_scale(context.get(), static_cast<double>(kIconSide) / width, static_cast<double>(kIconSide) / height);
  cairo_set_source_surface(context.get(), source.get(), 0, 0);
  // Pixels beyond the image's edge are its edge pixels, so the border stays opaque when scaled.
  cairo_pattern_set_extend(cairo_get_source(context.get()), CAIRO_EXTEND_PAD);
  cairo_set_operator(context.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(context.get());
  if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  context.reset();
  return encodePNG(bitmap.get());
}

std::optional<std::string> filePathOfURL(const std::string& url) {
  constexpr std::string_view kScheme = "file://";
  std::string_view rest(url);
  if (!rest.starts_with(kScheme)) return std::nullopt;
  rest.remove_prefix(kScheme.size());
  if (rest.starts_with("localhost/")) rest.remove_prefix(9);
  if (!rest.starts_with("/")) return std::nullopt;
  std::string path;
  for (size_t at = 0; at < rest.size(); ++at) {
    if (rest[at] != '%') {
      path += rest[at];
      continue;
    }
    if (at + 2 >= rest.size()) return std::nullopt;
    auto high = hexDigitValue(rest[at + 1]);
    auto low = hexDigitValue(rest[at + 2]);
    if (!high || !low) return std::nullopt;
    path += static_cast<char>(*high << 4 | *low);
    at += 2;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::optional<Bytes> appIconPNG(const Workspace& workspace, const std::string& bundleID) {
  auto url = workspace.applicationURL(bundleID);
  if (!url) return std::nullopt;
  auto path = filePathOfURL(*url);
  if (!path) return std::nullopt;
  auto icon = workspace.fileIcon(*path);
  if (!icon) return std::nullopt;
  return iconPNG(*icon);
}

}  // namespace zidaz
