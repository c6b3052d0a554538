#include "ui/qr_image.h"

#include <gtest/gtest.h>
#include <qrencode.h>

#include <memory>
#include <string>

namespace zidaz {
namespace {

TEST(QRImageTest, ModulesAreTheEncodersMatrixInsideAFourModuleQuietZone) {
  const std::string link = "zaduzore://pair?port=8787&key=abc%2Bdef&name=Mira%E2%80%99s%20Mac";
  auto image = qrImage(link);
  ASSERT_TRUE(image);
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeData(static_cast<int>(link.size()), reinterpret_cast<const unsigned char*>(link.data()), 0,
                        QR_ECLEVEL_M),
      QRcode_free);
  ASSERT_TRUE(code);
  ASSERT_EQ(image->modules, code->width + 8);
  for (int row = 0; row < image->modules; ++row)
    for (int column = 0; column < image->modules; ++column) {
      const int r = row - 4, c = column - 4;
      const bool inside = r >= 0 && c >= 0 && r < code->width && c < code->width;
      const bool expected = inside && (code->data[r * code->width + c] & 1);
      ASSERT_EQ(image->isDark(column, row), expected) << column << "," << row;
    }
  // Eight points a module, quiet zone included.
  EXPECT_EQ(image->points(), (code->width + 8) * 8.0);
}

TEST(QRImageTest, SizeFollowsTheVersionTheTextNeeds) {
  // Version 1 (21 modules) holds 14 bytes at level M; a 200-character link needs a larger version.
  EXPECT_EQ(qrImage("hello")->modules, 21 + 8);
  auto large = qrImage(std::string(200, 'a'));
  ASSERT_TRUE(large);
  EXPECT_GT(large->modules, 21 + 8);
  EXPECT_EQ((large->modules - 8 - 17) % 4, 0);  // every version adds 4 modules to 17
}

TEST(QRImageTest, TextBeyondTheLargestVersionGivesNoImage) {
  // Version 40 holds 2331 bytes at level M.
  EXPECT_TRUE(qrImage(std::string(2331, 'x')));
  EXPECT_FALSE(qrImage(std::string(2332, 'x')));
}

}  // namespace
}  // namespace zidaz
