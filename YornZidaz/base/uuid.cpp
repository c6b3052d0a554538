#include "base/uuid.h"

#include "base/crypto.h"
#include "base/digits.h"

namespace zidaz {

std::string makeUUID() {
  Bytes bytes = crypto::randomBytes(16);
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    auto byte = static_cast<unsigned char>(bytes[i]);
    text.push_back(hexDigit(byte >> 4, HexCase::upper));
    text.push_back(hexDigit(byte, HexCase::upper));
  }
  return text;
}

}  // namespace zidaz
