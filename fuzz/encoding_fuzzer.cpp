// Base64 and hexadecimal decoding, which read keys, signatures and sealed
// details from the network and from config.json. The first byte of the input
// picks what the rest is: a text to decode, or bytes to encode. The target
// holds the decoders to their rules:
// - base64 text is accepted exactly when its length is a multiple of four, every
//   character is from the standard alphabet, and only the last one or two are
//   "=" padding; it decodes to three bytes per four characters less the padding,
//   and encoding those bytes and decoding again gives them back;
// - hexadecimal text is accepted exactly when its length is even and every
//   character is a digit of either case; it encodes back to itself in lower case;
// - any bytes survive encoding and decoding unchanged, both ways.

#include "base/encoding.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace zidaz;

bool base64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool hexCharacter(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

size_t padding(std::string_view text) {
  if (text.empty() || text.back() != '=') return 0;
  return text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
}

bool isBase64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  const size_t pad = padding(text);
  for (size_t i = 0; i < text.size() - pad; ++i)
    if (!base64Character(text[i])) return false;
  return true;
}

std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  switch (data[0] % 3) {
    case 0: {  // base64 text
      auto bytes = base64Decode(input);
      FUZZ_CHECK(bytes.has_value() == isBase64(input));
      if (!bytes) break;
      FUZZ_CHECK(bytes->size() == input.size() / 4 * 3 - padding(input));
      const std::string again = base64Encode(*bytes);
      FUZZ_CHECK(again.size() == input.size());
      FUZZ_CHECK(base64Decode(again) == bytes);
      break;
    }
    case 1: {  // hexadecimal text
      auto bytes = hexData(input);
      bool isHex = input.size() % 2 == 0;
      for (char c : input) isHex = isHex && hexCharacter(c);
      FUZZ_CHECK(bytes.has_value() == isHex);
      if (bytes) FUZZ_CHECK(hexString(*bytes) == lowercased(input));
      break;
    }
    default: {  // bytes
      const std::string text = base64Encode(input);
      FUZZ_CHECK(text.size() == (input.size() + 2) / 3 * 4);
      FUZZ_CHECK(base64Decode(text) == std::string(input));
      FUZZ_CHECK(hexData(hexString(input)) == std::string(input));
      break;
    }
  }
  return 0;
}
