#pragma once

// The view vocabulary of the agent's windows: plain values that describe what
// a window shows (stacks, texts, images, shapes, buttons and the modifiers
// around them), with a JSON form that the terminal asker and tests read. A
// modifier wraps the view it is applied to, so `text("Hi").padding(8)` is a
// padding node holding a text node; the outermost modifier is the last one
// written. Nothing here measures or draws: app/ lays views out and paints them.

#include "base/json.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zidaz {

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  // From 8-bit sRGB components.
  static constexpr Color rgb8(int red, int green, int blue, double alpha = 1) {
    return {red / 255.0, green / 255.0, blue / 255.0, alpha};
  }
  static constexpr Color white(double alpha = 1) { return {1, 1, 1, alpha}; }
  static constexpr Color black(double alpha = 1) { return {0, 0, 0, alpha}; }
  constexpr Color withOpacity(double opacity) const { return {red, green, blue, opacity}; }
  bool operator==(const Color&) const = default;
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// A rectangle in points, origin at the top left, y growing downwards.
struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  bool operator==(const Frame&) const = default;
};

// Colours evenly spaced along the line from `start` to `end`, both in unit
// points of the filled rectangle ((0, 0) its top leading corner, (1, 1) its
// bottom trailing corner).
struct LinearGradient {
  std::vector<Color> colors;
  Point start{0, 0.5};
  Point end{1, 0.5};
  bool operator==(const LinearGradient&) const = default;
};

using Fill = std::variant<Color, LinearGradient>;

enum class TextStyle { body, callout, caption, headline, title2, title3 };
enum class FontWeight { regular, medium, semibold, bold };
enum class FontDesign { standard, rounded };
enum class TextAlignment { leading, center, trailing };
enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };

struct Font {
  TextStyle style = TextStyle::body;
  // An explicit size in points in place of the style's.
  std::optional<double> size;
  // The style's own weight unless given (headline is bold).
  std::optional<FontWeight> weight;
  FontDesign design = FontDesign::standard;
  bool monospacedDigits = false;

  // The size in points: the platform's size of the style, or the explicit one.
  double pointSize() const;
  FontWeight resolvedWeight() const;
  bool operator==(const Font&) const = default;
};

// A QR code as modules, quiet zone included: `dark` holds modules × modules
// entries, row by row. Its image is 8 points per module.
struct QRImage {
  static constexpr double kPointsPerModule = 8;
  int modules = 0;
  std::vector<bool> dark;
  double points() const { return modules * kPointsPerModule; }
  bool isDark(int column, int row) const { return dark[static_cast<size_t>(row * modules + column)]; }
};

// The button style: its kind, small or regular, and whether the button is enabled.
struct LookButton {
  enum class Kind { main, normal, quiet };
  Kind kind = Kind::normal;
  bool small = false;
  bool enabled = true;

  double horizontalPadding() const { return small ? 12 : 18; }
  double minimumHeight() const { return small ? 28 : 36; }
  double cornerRadius() const { return small ? 9 : 12; }
  Font labelFont() const {
    return {.style = small ? TextStyle::callout : TextStyle::body, .weight = FontWeight::semibold};
  }
  // 0.45 when disabled; 0.85 while pressed, else 1.
  double opacity(bool pressed = false) const { return !enabled ? 0.45 : pressed ? 0.85 : 1; }
  double scale(bool pressed = false) const { return pressed ? 0.97 : 1; }
  bool operator==(const LookButton&) const = default;
};

struct Shadow {
  Color color;
  double radius = 0;
  Point offset;
  bool operator==(const Shadow&) const = default;
};

struct Padding {
  double top = 0;
  double leading = 0;
  double bottom = 0;
  double trailing = 0;
};

class View {
 public:
  enum class Kind {
    vstack,
    hstack,
    zstack,
    spacer,
    text,
    image,
    shape,
    button,
    wallpaper,
    // Modifiers: children[0] is the content; background and overlay hold their layer in children[1].
    padding,
    frame,
    background,
    overlay,
    innerBorder,
    opacity,
    shadow,
    foreground,
  };
  enum class ImageKind { qr, symbol, appMark, spinner };
  enum class ShapeKind { rectangle, roundedRectangle, circle };

  Kind kind = Kind::spacer;
  std::vector<View> children;
  // A name for tests and tools to find a node by ("card", "qr").
  std::string tag;

  // Stacks: the room between children and how they line up across the stack.
  double spacing = 0;
  HorizontalAlignment horizontal = HorizontalAlignment::center;
  VerticalAlignment vertical = VerticalAlignment::center;

  // Texts (and a button's title).
  std::string text;
  Font font;
  std::optional<Color> color;  // none: the colour the surroundings give
  TextAlignment textAlignment = TextAlignment::leading;
  std::optional<int> lineLimit;
  bool wraps = true;
  double tracking = 0;

  // Images.
  ImageKind image = ImageKind::symbol;
  std::shared_ptr<const QRImage> qr;
  std::string symbol;

  // Shapes; the inner border's and the wallpaper's fields.
  ShapeKind shape = ShapeKind::rectangle;
  double cornerRadius = 0;
  Fill fill = Color{};
  double lineWidth = 1;

  // Buttons.
  LookButton look;
  std::string key;     // "return", "escape" or none
  std::string action;  // the action id the window handles

  // Modifiers.
  Padding insets;
  std::optional<double> width, height;  // a frame's fixed size
  bool fillsWidth = false, fillsHeight = false;  // a frame that takes all it is offered
  double amount = 1;  // opacity
  Shadow shadowValue;

  // Modifiers, each returning the wrapped view.
  View padding(double all) const;
  View padding(Padding insets) const;
  View frame(std::optional<double> width, std::optional<double> height) const;
  // Takes the whole width and/or height offered, content centred.
  View frameFilling(bool width, bool height) const;
  View background(View layer) const;
  View overlay(View layer) const;
  // A stroke inside a rounded rectangle of this radius over the view's bounds.
  View innerBorder(Color color, double lineWidth, double cornerRadius) const;
  View opacity(double amount) const;
  View shadow(Color color, double radius, Point offset) const;
  View foreground(Color color) const;
  View tagged(std::string name) const;

  // Text-only setters.
  View styled(Font font) const;
  View colored(Color color) const;
  View aligned(TextAlignment alignment) const;
  View tracked(double tracking) const;
  View limitedTo(int lines) const;

  // The JSON form: {"view": kind, ...}, children under "children". Texts keep
  // their words under "text"; buttons their "title", "key" and "action". A QR
  // image gives only its module count: its payload can hold a secret.
  JSON toJSON() const;
};

View vstack(double spacing, std::vector<View> children, HorizontalAlignment alignment = HorizontalAlignment::center);
View hstack(double spacing, std::vector<View> children, VerticalAlignment alignment = VerticalAlignment::center);
View zstack(std::vector<View> children);
View spacer();
View text(std::string words);
View qrView(std::shared_ptr<const QRImage> code);
View symbolImage(std::string name, Font font, Color color);
View appMarkView();
View spinner();
View shapeView(View::ShapeKind kind, Fill fill, double cornerRadius = 0);
View roundedRectangle(double cornerRadius, Fill fill);
View wallpaperView();
View button(std::string title, LookButton look, std::string action, std::string key = "");
// A plain button: `label` is what it shows, with no button look around it; `title` its words for
// a reader of the JSON form (the terminal).
View plainButton(View label, std::string title, std::string action);

}  // namespace zidaz
