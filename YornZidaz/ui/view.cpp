#include "ui/view.h"

namespace zidaz {

double Font::pointSize() const {
  if (size) return *size;
  switch (style) {
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::caption: return 10;
    case TextStyle::headline: return 13;
    case TextStyle::title2: return 17;
    case TextStyle::title3: return 15;
  }
  return 13;
}

FontWeight Font::resolvedWeight() const {
  if (weight) return *weight;
  return style == TextStyle::headline ? FontWeight::bold : FontWeight::regular;
}

namespace {

// A copy of the view with one field changed.
template <typename Field>
View with(View node, Field View::*field, Field value) {
  node.*field = std::move(value);
  return node;
}

View wrap(View::Kind kind, const View& content) {
  View node;
  node.kind = kind;
  node.children.push_back(content);
  return node;
}

const char* kindName(View::Kind kind) {
  switch (kind) {
    case View::Kind::vstack: return "vstack";
    case View::Kind::hstack: return "hstack";
    case View::Kind::zstack: return "zstack";
    case View::Kind::spacer: return "spacer";
    case View::Kind::text: return "text";
    case View::Kind::image: return "image";
    case View::Kind::shape: return "shape";
    case View::Kind::button: return "button";
    case View::Kind::wallpaper: return "wallpaper";
    case View::Kind::padding: return "padding";
    case View::Kind::frame: return "frame";
    case View::Kind::background: return "background";
    case View::Kind::overlay: return "overlay";
    case View::Kind::innerBorder: return "innerBorder";
    case View::Kind::opacity: return "opacity";
    case View::Kind::shadow: return "shadow";
    case View::Kind::foreground: return "foreground";
  }
  return "view";
}

const char* styleName(TextStyle style) {
  switch (style) {
    case TextStyle::body: return "body";
    case TextStyle::callout: return "callout";
    case TextStyle::caption: return "caption";
    case TextStyle::headline: return "headline";
    case TextStyle::title2: return "title2";
    case TextStyle::title3: return "title3";
  }
  return "body";
}

const char* weightName(FontWeight weight) {
  switch (weight) {
    case FontWeight::regular: return "regular";
    case FontWeight::medium: return "medium";
    case FontWeight::semibold: return "semibold";
    case FontWeight::bold: return "bold";
  }
  return "regular";
}

const char* lookName(LookButton::Kind kind) {
  switch (kind) {
    case LookButton::Kind::main: return "main";
    case LookButton::Kind::normal: return "normal";
    case LookButton::Kind::quiet: return "quiet";
  }
  return "normal";
}

JSON colorJSON(const Color& color) {
  return JSON::array({color.red, color.green, color.blue, color.alpha});
}

JSON fillJSON(const Fill& fill) {
  if (const auto* color = std::get_if<Color>(&fill)) return colorJSON(*color);
  const auto& gradient = std::get<LinearGradient>(fill);
  JSON colors = JSON::array();
  for (const auto& color : gradient.colors) colors.push_back(colorJSON(color));
  return {{"gradient", colors},
          {"start", JSON::array({gradient.start.x, gradient.start.y})},
          {"end", JSON::array({gradient.end.x, gradient.end.y})}};
}

JSON fontJSON(const Font& font) {
  JSON json = {{"style", styleName(font.style)}, {"size", font.pointSize()}, {"weight", weightName(font.resolvedWeight())}};
  if (font.design == FontDesign::rounded) json["design"] = "rounded";
  if (font.monospacedDigits) json["monospacedDigits"] = true;
  return json;
}

}  // namespace

View View::padding(double all) const { return padding(Padding{all, all, all, all}); }

View View::padding(Padding edges) const {
  View node = wrap(Kind::padding, *this);
  node.insets = edges;
  return node;
}

View View::frame(std::optional<double> fixedWidth, std::optional<double> fixedHeight) const {
  View node = wrap(Kind::frame, *this);
  node.width = fixedWidth;
  node.height = fixedHeight;
  return node;
}

View View::frameFilling(bool fillWidth, bool fillHeight) const {
  View node = wrap(Kind::frame, *this);
  node.fillsWidth = fillWidth;
  node.fillsHeight = fillHeight;
  return node;
}

View View::background(View layer) const {
  View node = wrap(Kind::background, *this);
  node.children.push_back(std::move(layer));
  return node;
}

View View::overlay(View layer) const {
  View node = wrap(Kind::overlay, *this);
  node.children.push_back(std::move(layer));
  return node;
}

View View::innerBorder(Color strokeColor, double strokeWidth, double radius) const {
  View node = wrap(Kind::innerBorder, *this);
  node.color = strokeColor;
  node.lineWidth = strokeWidth;
  node.cornerRadius = radius;
  return node;
}

View View::opacity(double value) const {
  View node = wrap(Kind::opacity, *this);
  node.amount = value;
  return node;
}

View View::shadow(Color shadowColor, double radius, Point offset) const {
  View node = wrap(Kind::shadow, *this);
  node.shadowValue = {shadowColor, radius, offset};
  return node;
}

View View::foreground(Color textColor) const {
  View node = wrap(Kind::foreground, *this);
  node.color = textColor;
  return node;
}

View View::tagged(std::string name) const { return with(*this, &View::tag, std::move(name)); }
View View::styled(Font value) const { return with(*this, &View::font, value); }
View View::colored(Color value) const { return with(*this, &View::color, std::optional<Color>(value)); }
View View::aligned(TextAlignment value) const { return with(*this, &View::textAlignment, value); }
View View::tracked(double value) const { return with(*this, &View::tracking, value); }
View View::limitedTo(int lines) const { return with(*this, &View::lineLimit, std::optional<int>(lines)); }

JSON View::toJSON() const {
  JSON json = {{"view", kindName(kind)}};
  if (!tag.empty()) json["tag"] = tag;
  switch (kind) {
    case Kind::vstack:
    case Kind::hstack:
      json["spacing"] = spacing;
      break;
    case Kind::text:
      json["text"] = text;
      json["font"] = fontJSON(font);
      if (color) json["color"] = colorJSON(*color);
      if (textAlignment == TextAlignment::center) json["alignment"] = "center";
      if (textAlignment == TextAlignment::trailing) json["alignment"] = "trailing";
      if (lineLimit) json["lineLimit"] = *lineLimit;
      if (tracking != 0) json["tracking"] = tracking;
      break;
    case Kind::image:
      switch (image) {
        case ImageKind::qr:
          json["image"] = "qr";
          json["modules"] = qr ? qr->modules : 0;
          break;
        case ImageKind::symbol:
          json["image"] = "symbol";
          json["symbol"] = symbol;
          json["font"] = fontJSON(font);
          if (color) json["color"] = colorJSON(*color);
          break;
        case ImageKind::appMark: json["image"] = "appMark"; break;
        case ImageKind::spinner: json["image"] = "spinner"; break;
      }
      break;
    case Kind::shape:
      json["shape"] = shape == ShapeKind::circle ? "circle" : shape == ShapeKind::rectangle ? "rectangle" : "roundedRectangle";
      if (shape == ShapeKind::roundedRectangle) json["cornerRadius"] = cornerRadius;
      json["fill"] = fillJSON(fill);
      break;
    case Kind::button:
      json["title"] = text;
      json["look"] = lookName(look.kind);
      if (look.small) json["small"] = true;
      if (!look.enabled) json["enabled"] = false;
      if (!key.empty()) json["key"] = key;
      json["action"] = action;
      break;
    case Kind::padding:
      json["insets"] = JSON::array({insets.top, insets.leading, insets.bottom, insets.trailing});
      break;
    case Kind::frame:
      if (width) json["width"] = *width;
      if (height) json["height"] = *height;
      if (fillsWidth) json["fillsWidth"] = true;
      if (fillsHeight) json["fillsHeight"] = true;
      break;
    case Kind::innerBorder:
      if (color) json["color"] = colorJSON(*color);
      json["lineWidth"] = lineWidth;
      json["cornerRadius"] = cornerRadius;
      break;
    case Kind::opacity: json["opacity"] = amount; break;
    case Kind::shadow:
      json["shadow"] = {{"color", colorJSON(shadowValue.color)},
                        {"radius", shadowValue.radius},
                        {"offset", JSON::array({shadowValue.offset.x, shadowValue.offset.y})}};
      break;
    case Kind::foreground:
      if (color) json["color"] = colorJSON(*color);
      break;
    case Kind::zstack:
    case Kind::spacer:
    case Kind::wallpaper:
    case Kind::background:
    case Kind::overlay:
      break;
  }
  if (!children.empty()) {
    JSON list = JSON::array();
    for (const auto& child : children) list.push_back(child.toJSON());
    json["children"] = std::move(list);
  }
  return json;
}

View vstack(double spacing, std::vector<View> children, HorizontalAlignment alignment) {
  View node;
  node.kind = View::Kind::vstack;
  node.spacing = spacing;
  node.horizontal = alignment;
  node.children = std::move(children);
  return node;
}

View hstack(double spacing, std::vector<View> children, VerticalAlignment alignment) {
  View node;
  node.kind = View::Kind::hstack;
  node.spacing = spacing;
  node.vertical = alignment;
  node.children = std::move(children);
  return node;
}

View zstack(std::vector<View> children) {
  View node;
  node.kind = View::Kind::zstack;
  node.children = std::move(children);
  return node;
}

View spacer() { return View{}; }

View text(std::string words) {
  View node;
  node.kind = View::Kind::text;
  node.text = std::move(words);
  return node;
}

View qrView(std::shared_ptr<const QRImage> code) {
  View node;
  node.kind = View::Kind::image;
  node.image = View::ImageKind::qr;
  node.qr = std::move(code);
  return node;
}

View symbolImage(std::string name, Font font, Color color) {
  View node;
  node.kind = View::Kind::image;
  node.image = View::ImageKind::symbol;
  node.symbol = std::move(name);
  node.font = font;
  node.color = color;
  return node;
}

View appMarkView() {
  View node;
  node.kind = View::Kind::image;
  node.image = View::ImageKind::appMark;
  return node;
}

View spinner() {
  View node;
  node.kind = View::Kind::image;
  node.image = View::ImageKind::spinner;
  return node;
}

View shapeView(View::ShapeKind kind, Fill fill, double cornerRadius) {
  View node;
  node.kind = View::Kind::shape;
  node.shape = kind;
  node.fill = std::move(fill);
  node.cornerRadius = cornerRadius;
  return node;
}

View roundedRectangle(double cornerRadius, Fill fill) {
  return shapeView(View::ShapeKind::roundedRectangle, std::move(fill), cornerRadius);
}

View wallpaperView() {
  View node;
  node.kind = View::Kind::wallpaper;
  return node;
}

View button(std::string title, LookButton look, std::string action, std::string key) {
  View node;
  node.kind = View::Kind::button;
  node.text = std::move(title);
  node.look = look;
  node.action = std::move(action);
  node.key = std::move(key);
  return node;
}

View plainButton(View label, std::string title, std::string action) {
  View node = button(std::move(title), {.kind = LookButton::Kind::quiet}, std::move(action));
  node.children.push_back(std::move(label));
  return node;
}

}  // namespace zidaz
