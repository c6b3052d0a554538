#pragma once

#include <cstdint>
#include <vector>

namespace zidaz {

// A picture as the workspace hands it out: `width` x `height` pixels, row by row from the top,
// each one 32-bit word 0xAARRGGBB with red, green and blue already multiplied by alpha (the
// layout cairo draws from, so an image is drawn without a copy). An image with no pixels, or
// fewer words than its size needs, draws nothing.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  bool isDrawable() const {
    return width > 0 && height > 0 && pixels.size() == static_cast<size_t>(width) * static_cast<size_t>(height);
  }
};

}  // namespace zidaz
