#pragma once

// Laying out a view: each node is measured for the size its parent offers
// (a width, a height, either left open), then placed; every node's frame, in
// points from the window's top left corner, is kept for the painter and for
// tests.

#include "app/text_engine.h"
#include "ui/view.h"

#include <functional>
#include <optional>
#include <vector>

namespace zidaz {

struct LaidOut {
  const View* view = nullptr;
  Frame frame;
  std::vector<LaidOut> children;
  TextLayout text;  // texts and button titles

  // The first node, depth first, for which `match` holds; none when there is none.
  const LaidOut* find(const std::function<bool(const View&)>& match) const;
  const LaidOut* withTag(const std::string& tag) const;
  const LaidOut* withText(const std::string& words) const;
};

// Lays `root` out in a window of `size` points, the root's content centred in it. The view must outlive the result.
LaidOut layOut(const View& root, Size size, TextEngine& text);

}  // namespace zidaz
