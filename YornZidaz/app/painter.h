#pragma once

// Painting laid-out views with cairo and pango into bitmaps. Points become
// pixels at the bitmap's scale. Only the review renderer and the tests reach this.

#include "app/bitmap.h"
#include "app/layout.h"

namespace zidaz {

// The window of `size` points, laid out as `root`, at `scale` pixels per point.
Bitmap paintWindow(const LaidOut& root, Size size, double scale);

}  // namespace zidaz
