#include "app/text_engine.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cmath>

namespace zidaz {

namespace {

// Where Debian's fonts-inter and fonts-dejavu-core put them.
constexpr const char* kFontFiles[] = {
    "/usr/share/fonts/opentype/inter/Inter-Regular.otf",  "/usr/share/fonts/opentype/inter/Inter-Medium.otf",
    "/usr/share/fonts/opentype/inter/Inter-SemiBold.otf", "/usr/share/fonts/opentype/inter/Inter-Bold.otf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

PangoWeight pangoWeight(FontWeight weight) {
  switch (weight) {
    case FontWeight::regular: return PANGO_WEIGHT_NORMAL;
    case FontWeight::medium: return PANGO_WEIGHT_MEDIUM;
    case FontWeight::semibold: return PANGO_WEIGHT_SEMIBOLD;
    case FontWeight::bold: return PANGO_WEIGHT_BOLD;
  }
  return PANGO_WEIGHT_NORMAL;
}

struct FreeDescription {
  void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};
struct FreeOptions {
  void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};

}  // namespace

void TextEngine::ReleaseConfig::operator()(FcConfig* config) const { FcConfigDestroy(config); }
void TextEngine::ReleaseObject::operator()(void* object) const { g_object_unref(object); }

std::vector<std::filesystem::path> TextEngine::fontFiles() {
  std::vector<std::filesystem::path> files;
  for (const char* file : kFontFiles) files.emplace_back(file);
  return files;
}

TextEngine::TextEngine() : config_(FcConfigCreate()) {
  for (const auto& file : fontFiles()) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) continue;
    if (FcConfigAppFontAddFile(config_.get(), reinterpret_cast<const FcChar8*>(file.c_str()))) ++loaded_;
  }
  fontMap_.reset(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
  // The font map takes its own reference to the configuration.
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap_.get()), config_.get());
  // Sizes in points: one point is one unit of the cairo space the painter draws in.
  pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(fontMap_.get()), 72);
  context_.reset(pango_font_map_create_context(fontMap_.get()));
  std::unique_ptr<cairo_font_options_t, FreeOptions> options(cairo_font_options_create());
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context_.get(), options.get());
  pango_context_set_round_glyph_positions(context_.get(), FALSE);
}

TextEngine::~TextEngine() {
  // The paragraphs and the context go before the font map, which then lets go
  // of its fonts and faces. Pango keeps its reference to the configuration
  // (lsan.supp says more), so config_ gives back only ours.
  cache_.clear();
  context_.reset();
  pango_fc_font_map_shutdown(PANGO_FC_FONT_MAP(fontMap_.get()));
}

TextLayout TextEngine::layout(const std::string& words, const Font& font, double tracking, TextAlignment alignment,
                              std::optional<int> lineLimit, bool wraps, std::optional<double> width) {
  const bool wrapsAt = wraps && width.has_value();
  auto key = std::make_tuple(words, font.pointSize(), static_cast<int>(font.resolvedWeight()),
                             static_cast<int>(font.design), font.monospacedDigits, tracking,
                             static_cast<int>(alignment), lineLimit.value_or(0), wrapsAt, wrapsAt ? *width : 0.0);
  if (auto found = cache_.find(key); found != cache_.end()) return found->second;

  TextLayout made(pango_layout_new(context_.get()), [](PangoLayout* layout) { g_object_unref(layout); });
  PangoLayout* paragraph = made.get();
  // The rounded design is drawn with the same face: these fonts have no rounded cut.
  std::unique_ptr<PangoFontDescription, FreeDescription> description(pango_font_description_new());
  pango_font_description_set_family(description.get(), "Inter,DejaVu Sans");
  pango_font_description_set_weight(description.get(), pangoWeight(font.resolvedWeight()));
  pango_font_description_set_absolute_size(description.get(), font.pointSize() * PANGO_SCALE);
  pango_layout_set_font_description(paragraph, description.get());
  pango_layout_set_text(paragraph, words.data(), static_cast<int>(words.size()));

  PangoAttrList* attributes = pango_attr_list_new();
  if (font.monospacedDigits) pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum"));
  if (tracking != 0)
    pango_attr_list_insert(attributes, pango_attr_letter_spacing_new(static_cast<int>(std::lround(tracking * PANGO_SCALE))));
  pango_layout_set_attributes(paragraph, attributes);
  pango_attr_list_unref(attributes);

  switch (alignment) {
    case TextAlignment::leading: pango_layout_set_alignment(paragraph, PANGO_ALIGN_LEFT); break;
    case TextAlignment::center: pango_layout_set_alignment(paragraph, PANGO_ALIGN_CENTER); break;
    case TextAlignment::trailing: pango_layout_set_alignment(paragraph, PANGO_ALIGN_RIGHT); break;
  }
  if (wrapsAt) {
    pango_layout_set_width(paragraph, static_cast<int>(std::floor(*width * PANGO_SCALE)));
    pango_layout_set_wrap(paragraph, PANGO_WRAP_WORD_CHAR);
  }
  if (lineLimit) {
    pango_layout_set_height(paragraph, -*lineLimit);
    pango_layout_set_ellipsize(paragraph, PANGO_ELLIPSIZE_END);
    if (!wrapsAt && width) pango_layout_set_width(paragraph, static_cast<int>(std::floor(*width * PANGO_SCALE)));
  }
  cache_.emplace(std::move(key), made);
  return made;
}

Size TextEngine::size(const TextLayout& layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return {std::ceil(static_cast<double>(logical.width) / PANGO_SCALE),
          std::ceil(static_cast<double>(logical.height) / PANGO_SCALE)};
}

}  // namespace zidaz
