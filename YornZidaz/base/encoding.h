#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zidaz {

// Byte buffers are std::string throughout: bodies, keys, digests.
using Bytes = std::string;

// Standard base64 with padding and without line breaks.
std::string base64Encode(std::string_view bytes);
// Strict decoding: standard alphabet, padding required to a multiple of four,
// no whitespace or other characters. Anything else gives std::nullopt.
std::optional<Bytes> base64Decode(std::string_view text);

// Hexadecimal text to bytes: odd length or a non-hex pair gives std::nullopt;
// digits in either case; the empty text gives empty bytes.
std::optional<Bytes> hexData(std::string_view text);
// Lowercase hexadecimal text of the bytes.
std::string hexString(std::string_view bytes);

}  // namespace zidaz
