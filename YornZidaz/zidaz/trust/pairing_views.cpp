#include "zidaz/trust/pairing_views.h"

#include "ui/look.h"
#include "zidaz/trust/pairing_desk.h"

namespace zidaz {

namespace {

// A text wrapped onto as many lines as it needs, lines centred.
View centred(std::string words, Font font, std::optional<Color> color = std::nullopt) {
  View node = text(std::move(words)).styled(font).aligned(TextAlignment::center);
  if (color) node = node.colored(*color);
  return node;
}

}  // namespace

View pairCodeBlock(const std::string& device, const std::string& code) {
  View icon = symbolImage("ipad.landscape.and.iphone", {.size = 30, .weight = FontWeight::medium}, Palette::accent)
                  .frame(68, 68)
                  .background(shapeView(View::ShapeKind::circle, Palette::accent.withOpacity(0.12)))
                  .tagged("icon");
  View digits = text(code)
                     .styled({.size = 46, .weight = FontWeight::bold, .design = FontDesign::rounded, .monospacedDigits = true})
                     .tracked(2)
                     .aligned(TextAlignment::center);
  View codeRow = digits.padding(Padding{.top = 10, .bottom = 10})
                     .frameFilling(true, false)
                     .background(roundedRectangle(16, Palette::paleFill))
                     .tagged("code");
  View buttons = hstack(12, {button("Don\u2019t Pair", {.kind = LookButton::Kind::normal}, kDenyAction, "escape"),
                             button("Pair", {.kind = LookButton::Kind::main}, kApproveAction, "return").tagged("pair")});
  return vstack(14, {icon,
                     centred("\u201C" + device + "\u201D wants to pair",
                             {.style = TextStyle::title2, .weight = FontWeight::semibold}),
                     centred("Pair only if your iPad/iPhone shows this same number.", {.style = TextStyle::callout},
                             Palette::mutedInk),
                     codeRow, buttons,
                     centred("The iPad/iPhone can then control this Mac: volume, brightness, windows and anything "
                             "else you allow.",
                             {.style = TextStyle::caption}, Palette::mutedInk)})
      .tagged("block");
}

View pairApprovalView(const PairingDesk& desk) {
  View content = desk.current() ? pairCodeBlock(desk.current()->device, desk.current()->code)
                                : text(kNobodyAsking).colored(Palette::mutedInk);
  return windowLook(cardBackground(vstack(16, {content}).padding(28).frame(400, std::nullopt), 26).tagged("card").padding(18));
}

}  // namespace zidaz
