#pragma once

// Text for the windows: pango over a fontconfig configuration of its own that
// holds only Inter (Regular, Medium, SemiBold, Bold) and DejaVu Sans for the
// glyphs Inter lacks, unhinted with greyscale antialiasing, so that measuring
// and drawing give the same result on every machine. One engine serves one
// thread; layouts it makes are measured by the layout pass and drawn by the
// painter.

#include "ui/view.h"

#include <fontconfig/fontconfig.h>
#include <pango/pango.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace zidaz {

// A laid-out paragraph, shared by the layout pass that measured it and the painter that draws it.
using TextLayout = std::shared_ptr<PangoLayout>;

class TextEngine {
 public:
  // The font files this engine loads; missing ones are left out.
  static std::vector<std::filesystem::path> fontFiles();

  TextEngine();
  ~TextEngine();
  TextEngine(const TextEngine&) = delete;
  TextEngine& operator=(const TextEngine&) = delete;

  // The paragraph of a text view (or of a button's title in its label font),
  // wrapped at `width` points when it wraps and a width is given.
  TextLayout layout(const std::string& words, const Font& font, double tracking, TextAlignment alignment,
                    std::optional<int> lineLimit, bool wraps, std::optional<double> width);
  // Its size in points.
  static Size size(const TextLayout& layout);

  // How many font files were loaded (tests check the machine has them).
  size_t loadedFonts() const { return loaded_; }

 private:
  struct ReleaseConfig {
    void operator()(FcConfig* config) const;
  };
  struct ReleaseObject {
    void operator()(void* object) const;
  };
  std::unique_ptr<FcConfig, ReleaseConfig> config_;
  std::unique_ptr<PangoFontMap, ReleaseObject> fontMap_;
  std::unique_ptr<PangoContext, ReleaseObject> context_;
  size_t loaded_ = 0;
  // Paragraphs asked for again (a stack measures its rows more than once) come from here.
  std::map<std::tuple<std::string, double, int, int, bool, double, int, int, bool, double>, TextLayout> cache_;
};

}  // namespace zidaz
