#include "base/encoding.h"

#include "base/digits.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>

namespace zidaz {

namespace {

// EVP_EncodeBlock and EVP_DecodeBlock take int lengths, so long inputs go
// through them in pieces. Both sizes are whole groups (three bytes in, four
// characters out), so each piece encodes or decodes on its own.
constexpr size_t kEncodePiece = 3 * 1024 * 1024;
constexpr size_t kDecodePiece = 4 * 1024 * 1024;

bool isBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

const unsigned char* bytePointer(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::string piece;
  while (!bytes.empty()) {
    std::string_view chunk = bytes.substr(0, kEncodePiece);
    bytes.remove_prefix(chunk.size());
    // EVP_EncodeBlock writes a terminating NUL after the characters.
    piece.resize((chunk.size() + 2) / 3 * 4 + 1);
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(piece.data()), bytePointer(chunk),
                                  static_cast<int>(chunk.size()));
    text.append(piece.data(), static_cast<size_t>(written));
  }
  return text;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Padding is at most two "=" and only at the very end; every other character
  // is from the standard alphabet. EVP_DecodeBlock would otherwise skip blanks
  // around the text and accept other oddities, so all of this is checked first.
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string_view body = text.substr(0, text.size() - padding);
  if (!std::all_of(body.begin(), body.end(), isBase64Character)) return std::nullopt;

  Bytes bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::string piece;
  while (!text.empty()) {
    std::string_view chunk = text.substr(0, kDecodePiece);
    text.remove_prefix(chunk.size());
    piece.resize(chunk.size() / 4 * 3);
    int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(piece.data()), bytePointer(chunk),
                                  static_cast<int>(chunk.size()));
    if (decoded < 0 || static_cast<size_t>(decoded) != piece.size()) return std::nullopt;
    bytes.append(piece);
  }
  // EVP_DecodeBlock decodes every "=" as a zero bit group and still counts the
  // group as three bytes, so the bytes that stand for padding are dropped here.
  bytes.resize(bytes.size() - padding);
  return bytes;
}

std::optional<Bytes> hexData(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    auto high = hexDigitValue(text[i]), low = hexDigitValue(text[i + 1]);
    if (!high || !low) return std::nullopt;
    bytes.push_back(static_cast<char>(static_cast<uint8_t>(*high << 4 | *low)));
  }
  return bytes;
}

std::string hexString(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto byte = static_cast<uint8_t>(c);
    text.push_back(hexDigit(byte >> 4, HexCase::lower));
    text.push_back(hexDigit(byte, HexCase::lower));
  }
  return text;
}

}  // namespace zidaz
