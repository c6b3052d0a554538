#pragma once

// QR codes of texts, with libqrencode: error correction level M, the UTF-8
// bytes in 8-bit mode, a quiet zone of 4 modules on every side.

#include "ui/view.h"

#include <memory>
#include <string_view>

namespace zidaz {

// The code of `text`, quiet zone included; none when the encoder gives nothing
// (a text too long for any QR version).
std::shared_ptr<const QRImage> qrImage(std::string_view text);

}  // namespace zidaz
