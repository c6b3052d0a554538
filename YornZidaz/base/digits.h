#pragma once

// Numbers in text: whole-text decimal parsing with one strict rule for signs,
// and the digits of hexadecimal text. No locale and no white space anywhere.

#include <charconv>
#include <compare>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace zidaz {

// Whether a number's text may begin with one "+" or "-".
enum class Sign { allowed, refused };

namespace detail {

// The text that from_chars is to read: without its "+", or none when the sign rule refuses it.
constexpr std::optional<std::string_view> numberText(std::string_view text, Sign sign) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return text;
  if (sign == Sign::refused) return std::nullopt;
  if (text.front() == '-') return text;
  text.remove_prefix(1);
  // from_chars reads a "-" of its own, which would let "+-5" through as -5.
  if (!text.empty() && text.front() == '-') return std::nullopt;
  return text;
}

}  // namespace detail

// The whole text as a decimal integer of type T: one or more digits, after at
// most one "+" or "-" when `sign` allows it (a "-" only for a signed T). The
// empty text, white space, any other character, a second sign ("+-5", "-+5")
// and a value outside T's range give none. Leading zeros are fine.
template <std::integral T>
  requires(!std::same_as<T, bool>)
std::optional<T> parseInteger(std::string_view text, Sign sign = Sign::allowed) {
  auto digits = detail::numberText(text, sign);
  if (!digits || digits->empty()) return std::nullopt;
  T value{};
  auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  if (error != std::errc() || end != digits->data() + digits->size()) return std::nullopt;
  return value;
}

// The whole text as a finite decimal number ("12", "-0.5", "1e3", ".5"), with
// the sign rule of parseInteger. Infinities, NaN, hexadecimal floating point and
// magnitudes beyond double give none.
std::optional<double> parseFiniteNumber(std::string_view text, Sign sign = Sign::allowed);

// The value (0 to 15) of one hexadecimal digit, in either case; none for any other character.
constexpr std::optional<uint8_t> hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Compares two texts with their runs of ASCII digits taken as numbers: "1.10" is
// greater than "1.9", "2.0.1" greater than "2.0", and "1.01" equals "1.1".
// Everything else compares byte by byte (code point order for UTF-8), with no
// locale; a text that is a prefix of the other is the smaller.
std::strong_ordering compareNumerically(std::string_view a, std::string_view b);

enum class HexCase { lower, upper };

// The hexadecimal digit of the low four bits of `nibble`, its letters in the case given.
constexpr char hexDigit(unsigned nibble, HexCase letters) {
  constexpr const char* kLower = "0123456789abcdef";
  constexpr const char* kUpper = "0123456789ABCDEF";
  return (letters == HexCase::upper ? kUpper : kLower)[nibble & 0x0Fu];
}

}  // namespace zidaz
