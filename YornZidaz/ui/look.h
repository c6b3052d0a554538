#pragma once

// The shared look of the agent's windows: the palette, the wallpaper, the
// button style (ui/view.h's LookButton), the window look and the card
// background, and the numbers of the app mark and the status-bar icon. All of
// it is constant; the painter (app/) draws what the values describe.

#include "ui/view.h"

#include <array>

namespace zidaz {

struct Palette {
  static constexpr Color accent = Color::rgb8(99, 56, 245);
  static constexpr Color ink = Color::rgb8(23, 23, 42);
  static constexpr Color mutedInk = Color::rgb8(85, 82, 111);
  static constexpr Color paleFill = Color::rgb8(233, 229, 251, 0.85);
  static constexpr Color good = Color::rgb8(28, 138, 60);
  static constexpr Color problem = Color::rgb8(199, 54, 43);
  static constexpr Color faint = Color::rgb8(42, 36, 96, 0.1);
  static constexpr Color shadowTint = Color::rgb8(74, 53, 184);
  // The fill of main buttons: leading edge to trailing edge.
  static const LinearGradient& mainGradient();
};

// The background of every window; its painting is the painter's.
struct Wallpaper {
  Color top = Color::rgb8(243, 240, 255);
  Color middle = Color::rgb8(228, 222, 253);
  Color bottom = Color::rgb8(237, 231, 255);
  Color high = Color::rgb8(246, 221, 246);
  Color low = Color::rgb8(207, 196, 251);
};

// The window's root: the wallpaper behind, ink as the text colour (the light
// scheme is the only one drawn here, and the accent is the buttons' own).
View windowLook(const View& root);
// A card: white at 0.72 on a continuous rounded rectangle with a soft shadow, and a white inner border.
View cardBackground(const View& content, double cornerRadius);

// The emblem: a dark tile with the key pad and three keys.
struct AppMark {
  struct Key {
    double x, y, size;
    Color color;
  };
  static constexpr double kTileRadius = 0.23;    // of the side s
  static constexpr double kGlyph = 0.62;         // glyph size g of s
  static constexpr double kShadowOpacity = 0.18;
  static constexpr double kShadowRadius = 0.08;  // of s
  static constexpr double kShadowOffset = 0.04;  // of s, downwards
  static constexpr double kKeyRadius = 0.3;      // of a key's size
  // In hundredths of the glyph size.
  static constexpr std::array<Key, 3> kKeys{{{16, 49.65, 17.85, Palette::ink},
                                             {36.14, 42.79, 24.71, Color{0.16, 0.59, 1.0, 1}},
                                             {63.14, 49.65, 17.85, Palette::ink}}};

  // The key-pad outline, in hundredths of the smaller side of its rectangle.
  struct Pad {
    static constexpr Point kStart{30, 5};
    static constexpr Point kTopEnd{50, 5};
    static constexpr Point kBigCentre{50, 50};
    static constexpr double kBigRadius = 45;
    static constexpr Point kBottomLeft{30, 95};
    static constexpr Point kLowerCentre{30, 73};
    static constexpr Point kLeftTop{8, 27};
    static constexpr Point kUpperCentre{30, 27};
    static constexpr double kSmallRadius = 22;
  };
};

// The status item's template icon: 18 points square, the pad outline with
// three keys cut out (even-odd), in black.
struct MenuBarIcon {
  static constexpr double kSize = 18;
  static constexpr const char* kDescription = "Vantrel Zidaz";
  struct Hole {
    double x, y, width, height, radius;
  };
  static constexpr std::array<Hole, 3> kHoles{
      {{2.52, 8.64, 3.6, 3.6, 1.08}, {6.48, 7.38, 4.86, 4.86, 1.458}, {11.7, 8.64, 3.6, 3.6, 1.08}}};
};

}  // namespace zidaz
