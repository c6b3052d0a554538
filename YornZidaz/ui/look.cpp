#include "ui/look.h"

namespace zidaz {

const LinearGradient& Palette::mainGradient() {
  static const LinearGradient gradient{
      .colors = {Color::rgb8(116, 59, 255), Color::rgb8(154, 69, 255)}, .start = {0, 0.5}, .end = {1, 0.5}};
  return gradient;
}

View windowLook(const View& root) {
  return root.background(wallpaperView()).foreground(Palette::ink);
}

View cardBackground(const View& content, double cornerRadius) {
  View card = roundedRectangle(cornerRadius, Color::white(0.72))
                  .shadow(Palette::shadowTint.withOpacity(0.1), 16, {0, 8});
  return content.background(card).innerBorder(Color::white(0.9), 1, cornerRadius);
}

}  // namespace zidaz
