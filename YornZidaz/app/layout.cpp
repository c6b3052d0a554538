#include "app/layout.h"

#include <algorithm>
#include <cmath>

namespace zidaz {

namespace {

// What a parent offers: a width and a height, each open when none.
struct Offer {
  std::optional<double> width;
  std::optional<double> height;
};

// The width of a symbol's box for its point size: the landscape tablet with the phone is wider than high.
double symbolAspect(const std::string& name) { return name == "ipad.landscape.and.iphone" ? 1.45 : 1.0; }

class Layout {
 public:
  Layout(TextEngine& text, Size window) : text_(text), window_(window) {}

  Size measure(const View& view, Offer offer) {
    switch (view.kind) {
      case View::Kind::spacer: return {0, 0};
      case View::Kind::text: {
        // Pango's extents leave out the letter spacing after the last glyph, but its line breaking
        // counts it: the width asked for includes it, so that the paragraph laid out again at its own
        // width keeps its lines.
        Size size = TextEngine::size(paragraph(view, offer.width));
        size.width = std::ceil(size.width + std::max(0.0, view.tracking));
        if (offer.width) size.width = std::min(size.width, std::max(*offer.width, 0.0));
        return size;
      }
      // A plain button is as large as its label view.
      case View::Kind::button: return view.children.empty() ? buttonSize(view) : measure(view.children[0], offer);
      case View::Kind::image: return imageSize(view, offer);
      case View::Kind::shape:
      case View::Kind::wallpaper: return {offer.width.value_or(0), offer.height.value_or(0)};
      case View::Kind::vstack: return stackSize(view, offer, true);
      case View::Kind::hstack: return stackSize(view, offer, false);
      case View::Kind::zstack: {
        Size size;
        for (const auto& child : view.children) {
          Size one = measure(child, offer);
          size = {std::max(size.width, one.width), std::max(size.height, one.height)};
        }
        return size;
      }
      case View::Kind::padding: {
        const Padding& p = view.insets;
        Offer inner{shrink(offer.width, p.leading + p.trailing), shrink(offer.height, p.top + p.bottom)};
        Size size = measure(view.children[0], inner);
        return {size.width + p.leading + p.trailing, size.height + p.top + p.bottom};
      }
      case View::Kind::frame: {
        Offer inner{view.width ? view.width : offer.width, view.height ? view.height : offer.height};
        Size content = measure(view.children[0], inner);
        return {frameSide(view.width, view.fillsWidth, offer.width, content.width),
                frameSide(view.height, view.fillsHeight, offer.height, content.height)};
      }
      case View::Kind::background:
      case View::Kind::overlay:
      case View::Kind::innerBorder:
      case View::Kind::opacity:
      case View::Kind::shadow:
      case View::Kind::foreground: return measure(view.children[0], offer);
    }
    return {0, 0};
  }

  LaidOut place(const View& view, Frame frame) {
    LaidOut node{.view = &view, .frame = frame};
    switch (view.kind) {
      case View::Kind::text: node.text = paragraph(view, frame.width); break;
      case View::Kind::button:
        if (view.children.empty()) node.text = label(view);
        else node.children.push_back(place(view.children[0], frame));
        break;
      case View::Kind::vstack:
      case View::Kind::hstack: placeStack(view, node); break;
      case View::Kind::zstack:
        for (const auto& child : view.children) node.children.push_back(placeCentred(child, frame));
        break;
      case View::Kind::padding: {
        const Padding& p = view.insets;
        Frame inner{frame.x + p.leading, frame.y + p.top, std::max(0.0, frame.width - p.leading - p.trailing),
                    std::max(0.0, frame.height - p.top - p.bottom)};
        node.children.push_back(placeCentred(view.children[0], inner));
        break;
      }
      case View::Kind::frame: node.children.push_back(placeCentred(view.children[0], frame)); break;
      case View::Kind::background:
      case View::Kind::overlay: {
        LaidOut content = place(view.children[0], frame);
        // The layer gets exactly the content's frame.
        LaidOut layer = place(view.children[1], frame);
        if (view.kind == View::Kind::background) {
          node.children.push_back(std::move(layer));
          node.children.push_back(std::move(content));
        } else {
          node.children.push_back(std::move(content));
          node.children.push_back(std::move(layer));
        }
        break;
      }
      case View::Kind::innerBorder:
      case View::Kind::opacity:
      case View::Kind::shadow:
      case View::Kind::foreground: node.children.push_back(place(view.children[0], frame)); break;
      // The wallpaper covers the whole window, beyond the frame of what it stands behind.
      case View::Kind::wallpaper: node.frame = {0, 0, window_.width, window_.height}; break;
      case View::Kind::spacer:
      case View::Kind::image:
      case View::Kind::shape: break;
    }
    return node;
  }

  // Places a child at the size it asks for within `bounds`, centred.
  LaidOut placeCentred(const View& child, Frame bounds) {
    Size size = measure(child, {bounds.width, bounds.height});
    size.width = std::min(size.width, bounds.width);
    size.height = std::min(size.height, bounds.height);
    return place(child, {bounds.x + (bounds.width - size.width) / 2, bounds.y + (bounds.height - size.height) / 2,
                         size.width, size.height});
  }

 private:
  static std::optional<double> shrink(std::optional<double> side, double by) {
    if (!side) return std::nullopt;
    return std::max(0.0, *side - by);
  }

  static double frameSide(std::optional<double> fixed, bool fills, std::optional<double> offered, double content) {
    if (fixed) return *fixed;
    if (fills && offered) return *offered;
    return content;
  }

  TextLayout paragraph(const View& view, std::optional<double> width) {
    return text_.layout(view.text, view.font, view.tracking, view.textAlignment, view.lineLimit, view.wraps, width);
  }

  TextLayout label(const View& view) {
    return text_.layout(view.text, view.look.labelFont(), 0, TextAlignment::center, 1, false, std::nullopt);
  }

  Size buttonSize(const View& view) {
    Size title = TextEngine::size(label(view));
    return {title.width + 2 * view.look.horizontalPadding(), std::max(view.look.minimumHeight(), title.height)};
  }

  static Size imageSize(const View& view, Offer offer) {
    switch (view.image) {
      case View::ImageKind::qr:
        // Resizable: it takes what it is offered, else its own 8 points a module.
        return {offer.width.value_or(view.qr ? view.qr->points() : 0),
                offer.height.value_or(view.qr ? view.qr->points() : 0)};
      case View::ImageKind::symbol: {
        double size = view.font.pointSize();
        return {std::ceil(size * symbolAspect(view.symbol)), std::ceil(size)};
      }
      case View::ImageKind::appMark: return {offer.width.value_or(0), offer.height.value_or(0)};
      case View::ImageKind::spinner: return {16, 16};
    }
    return {0, 0};
  }

  static bool isSpacer(const View& view) { return view.kind == View::Kind::spacer; }

  Size stackSize(const View& view, Offer offer, bool vertical) {
    double along = 0, across = 0;
    size_t spacers = 0;
    for (const auto& child : view.children) {
      if (isSpacer(child)) {
        ++spacers;
        continue;
      }
      Size size = measure(child, vertical ? Offer{offer.width, std::nullopt} : Offer{std::nullopt, offer.height});
      along += vertical ? size.height : size.width;
      across = std::max(across, vertical ? size.width : size.height);
    }
    if (!view.children.empty()) along += view.spacing * static_cast<double>(view.children.size() - 1);
    // Spacers take what is left of an offered length.
    std::optional<double> offered = vertical ? offer.height : offer.width;
    if (spacers > 0 && offered) along = std::max(along, *offered);
    return vertical ? Size{across, along} : Size{along, across};
  }

  void placeStack(const View& view, LaidOut& node) {
    const bool vertical = view.kind == View::Kind::vstack;
    const Frame& frame = node.frame;
    std::vector<Size> sizes;
    double used = 0;
    size_t spacers = 0;
    for (const auto& child : view.children) {
      Size size = isSpacer(child) ? Size{}
                                  : measure(child, vertical ? Offer{frame.width, std::nullopt}
                                                            : Offer{std::nullopt, frame.height});
      if (isSpacer(child)) ++spacers;
      used += vertical ? size.height : size.width;
      sizes.push_back(size);
    }
    if (!view.children.empty()) used += view.spacing * static_cast<double>(view.children.size() - 1);
    const double length = vertical ? frame.height : frame.width;
    const double spare = std::max(0.0, length - used);
    const double perSpacer = spacers ? spare / static_cast<double>(spacers) : 0;
    // Without spacers the children sit together in the middle of the stack's length.
    double cursor = (vertical ? frame.y : frame.x) + (spacers ? 0 : spare / 2);
    for (size_t i = 0; i < view.children.size(); ++i) {
      const View& child = view.children[i];
      Size size = sizes[i];
      if (isSpacer(child)) {
        if (vertical) size.height = perSpacer;
        else size.width = perSpacer;
      }
      Frame placed;
      if (vertical) {
        size.width = std::min(size.width, frame.width);
        double x = view.horizontal == HorizontalAlignment::leading ? frame.x
                   : view.horizontal == HorizontalAlignment::trailing
                       ? frame.maxX() - size.width
                       : frame.x + (frame.width - size.width) / 2;
        placed = {x, cursor, size.width, size.height};
        cursor += size.height + view.spacing;
      } else {
        size.height = std::min(size.height, frame.height);
        double y = view.vertical == VerticalAlignment::top      ? frame.y
                   : view.vertical == VerticalAlignment::bottom ? frame.maxY() - size.height
                                                                 : frame.y + (frame.height - size.height) / 2;
        placed = {cursor, y, size.width, size.height};
        cursor += size.width + view.spacing;
      }
      node.children.push_back(place(child, placed));
    }
  }

  TextEngine& text_;
  Size window_;
};

}  // namespace

const LaidOut* LaidOut::find(const std::function<bool(const View&)>& match) const {
  if (view && match(*view)) return this;
  for (const auto& child : children)
    if (const LaidOut* found = child.find(match)) return found;
  return nullptr;
}

const LaidOut* LaidOut::withTag(const std::string& tag) const {
  return find([&](const View& view) { return view.tag == tag; });
}

const LaidOut* LaidOut::withText(const std::string& words) const {
  return find([&](const View& view) {
    return (view.kind == View::Kind::text || view.kind == View::Kind::button) && view.text == words;
  });
}

LaidOut layOut(const View& root, Size size, TextEngine& text) {
  Layout layout(text, size);
  return layout.placeCentred(root, {0, 0, size.width, size.height});
}

}  // namespace zidaz
