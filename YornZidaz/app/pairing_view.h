#pragma once

// The pairing code view: the pairing link as a QR code on a card, what it is
// for, and a button that copies the link. The copy marks the pasteboard item
// concealed: the link holds the pairing key.

#include "ui/view.h"

#include <memory>
#include <string>

namespace zidaz {

class Pasteboard;

class PairingView {
 public:
  static constexpr const char* kCopyAction = "copy";

  PairingView(std::string link, Pasteboard& pasteboard);

  // The window's content, 420 points wide, as it is now.
  View body() const;
  // Runs a button's action; false for an action this view does not have.
  bool perform(const std::string& action);

  bool copied() const { return copied_; }

 private:
  std::string link_;
  Pasteboard& pasteboard_;
  std::shared_ptr<const QRImage> code_;  // none when the link cannot be encoded
  bool copied_ = false;
};

}  // namespace zidaz
