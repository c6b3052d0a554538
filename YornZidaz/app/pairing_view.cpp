#include "app/pairing_view.h"

#include "platform/pasteboard.h"
#include "ui/look.h"
#include "ui/qr_image.h"

namespace zidaz {

PairingView::PairingView(std::string link, Pasteboard& pasteboard)
    : link_(std::move(link)), pasteboard_(pasteboard), code_(qrImage(link_)) {}

View PairingView::body() const {
  std::vector<View> rows;
  rows.push_back(text("Scan with your iPad/iPhone\u2019s camera")
                     .styled({.style = TextStyle::title2, .weight = FontWeight::semibold})
                     .aligned(TextAlignment::center));
  if (code_)
    rows.push_back(qrView(code_)
                       .frame(260, 260)
                       .tagged("qr")
                       .padding(14)
                       .background(roundedRectangle(18, Color::white()))
                       .innerBorder(Color::black(0.08), 1, 18));
  rows.push_back(text("Easiest: open Vantrel on the iPad/iPhone and choose this Mac from the list. Or scan this "
                      "code: Vantrel opens and pairs. The code contains this Mac's pairing key, so only show it "
                      "to your own devices.")
                     .styled({.style = TextStyle::callout})
                     .colored(Palette::mutedInk)
                     .aligned(TextAlignment::center));
  rows.push_back(button(copied_ ? "Copied" : "Copy pairing link", {.kind = LookButton::Kind::normal}, kCopyAction));
  View card = cardBackground(vstack(18, std::move(rows)).padding(28).frame(384, std::nullopt), 26).tagged("card");
  View window = card.padding(18).frame(420, std::nullopt);
  window.fillsHeight = true;
  return windowLook(window);
}

bool PairingView::perform(const std::string& action) {
  if (action != kCopyAction) return false;
  pasteboard_.clearContents();
  pasteboard_.setString(link_, true);
  copied_ = true;
  return true;
}

}  // namespace zidaz
