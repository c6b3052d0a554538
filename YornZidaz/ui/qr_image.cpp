#include "ui/qr_image.h"

#include <qrencode.h>

namespace zidaz {

namespace {

constexpr int kQuietZone = 4;

struct FreeCode {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::shared_ptr<const QRImage> qrImage(std::string_view text) {
  std::unique_ptr<QRcode, FreeCode> code(QRcode_encodeData(static_cast<int>(text.size()),
                                                           reinterpret_cast<const unsigned char*>(text.data()), 0,
                                                           QR_ECLEVEL_M));
  if (!code || code->width <= 0) return nullptr;
  auto image = std::make_shared<QRImage>();
  const int inner = code->width;
  image->modules = inner + 2 * kQuietZone;
  image->dark.assign(static_cast<size_t>(image->modules * image->modules), false);
  for (int row = 0; row < inner; ++row)
    for (int column = 0; column < inner; ++column)
      if (code->data[row * inner + column] & 1)
        image->dark[static_cast<size_t>((row + kQuietZone) * image->modules + column + kQuietZone)] = true;
  return image;
}

}  // namespace zidaz
