#include "base/digits.h"

#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace zidaz {
namespace {

TEST(ParseInteger, WholeTextWithOneSignAtMost) {
  struct Case {
    const char* text;
    std::optional<int64_t> signedValue;      // parseInteger<int64_t>
    std::optional<int32_t> int32Value;       // parseInteger<int32_t>
    std::optional<uint64_t> unsignedValue;   // parseInteger<uint64_t>
    std::optional<uint64_t> digitsOnlyValue; // parseInteger<uint64_t>(text, Sign::refused)
  };
  const Case cases[] = {
      {"0", 0, 0, 0u, 0u},
      {"42", 42, 42, 42u, 42u},
      {"007", 7, 7, 7u, 7u},
      {"+5", 5, 5, 5u, std::nullopt},
      {"-5", -5, -5, std::nullopt, std::nullopt},
      {"-0", 0, 0, std::nullopt, std::nullopt},
      // The guard that from_chars needs: it would read the "-" after a "+".
      {"+-5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"-+5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"++5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"--5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"5x", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"2147483647", 2'147'483'647, 2'147'483'647, 2'147'483'647u, 2'147'483'647u},
      {"-2147483648", -2'147'483'648LL, INT32_MIN, std::nullopt, std::nullopt},
      {"2147483648", 2'147'483'648LL, std::nullopt, 2'147'483'648u, 2'147'483'648u},
      {"-2147483649", -2'147'483'649LL, std::nullopt, std::nullopt, std::nullopt},
      {"9223372036854775807", INT64_MAX, std::nullopt, 9'223'372'036'854'775'807u, 9'223'372'036'854'775'807u},
      {"9223372036854775808", std::nullopt, std::nullopt, 9'223'372'036'854'775'808u, 9'223'372'036'854'775'808u},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseInteger<int64_t>(c.text), c.signedValue) << '"' << c.text << '"';
    EXPECT_EQ(parseInteger<int32_t>(c.text), c.int32Value) << '"' << c.text << '"';
    EXPECT_EQ(parseInteger<uint64_t>(c.text), c.unsignedValue) << '"' << c.text << '"';
    EXPECT_EQ(parseInteger<uint64_t>(c.text, Sign::refused), c.digitsOnlyValue) << '"' << c.text << '"';
  }
  // A sign refused is refused for a signed type too.
  EXPECT_EQ(parseInteger<int>("-5", Sign::refused), std::nullopt);
  // The text ends where the view ends, not at a terminator.
  EXPECT_EQ(parseInteger<int>(std::string_view("1234", 2)), 12);
}

TEST(ParseFiniteNumber, WholeTextFiniteWithOneSignAtMost) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"1700000000", 1'700'000'000.0}, {"1700000000.25", 1'700'000'000.25}, {"+2", 2.0}, {"-0.5", -0.5},
      {".5", 0.5}, {"5.", 5.0}, {"1e3", 1000.0},
      {"+-5", std::nullopt}, {"-+5", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1,5", std::nullopt}, {"0x1p3", std::nullopt},
      {"inf", std::nullopt}, {"-infinity", std::nullopt}, {"nan", std::nullopt}, {"1e999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseFiniteNumber(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(parseFiniteNumber("+2", Sign::refused), std::nullopt);
  EXPECT_EQ(parseFiniteNumber("2.5", Sign::refused), 2.5);
}

TEST(HexDigits, ValueOfEveryCharacterAndDigitOfEveryNibble) {
  const std::string lower = "0123456789abcdef", upper = "0123456789ABCDEF";
  for (int c = 0; c < 256; ++c) {
    const char character = static_cast<char>(c);
    const size_t atLower = lower.find(character), atUpper = upper.find(character);
    const size_t expected = atLower != std::string::npos ? atLower : atUpper;
    if (expected == std::string::npos)
      EXPECT_EQ(hexDigitValue(character), std::nullopt) << c;
    else
      EXPECT_EQ(hexDigitValue(character), expected) << c;
  }
  for (unsigned nibble = 0; nibble < 16; ++nibble) {
    EXPECT_EQ(hexDigit(nibble, HexCase::lower), lower[nibble]);
    EXPECT_EQ(hexDigit(nibble, HexCase::upper), upper[nibble]);
    EXPECT_EQ(hexDigit(0xF0 | nibble, HexCase::upper), upper[nibble]);  // only the low four bits count
  }
}

TEST(CompareNumerically, DigitRunsCompareAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering order;
  };
  const Case cases[] = {
      {"1.10", "1.9", std::strong_ordering::greater},
      {"2.0.1", "2.0", std::strong_ordering::greater},
      {"2.0", "2.0", std::strong_ordering::equal},
      {"1.01", "1.1", std::strong_ordering::equal},
      {"10", "9", std::strong_ordering::greater},
      {"1.2b", "1.2a", std::strong_ordering::greater},
      {"1.2", "1.2a", std::strong_ordering::less},
      {"build 100", "build 99", std::strong_ordering::greater},
      {"", "0", std::strong_ordering::less},
      {"123456789012345678901234567890", "123456789012345678901234567891", std::strong_ordering::less},
      {"a", "B", std::strong_ordering::greater},  // no locale, no folding: code points
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareNumerically(c.a, c.b), c.order) << c.a << " against " << c.b;
    EXPECT_EQ(compareNumerically(c.b, c.a), 0 <=> c.order) << c.b << " against " << c.a;
  }
}

}  // namespace
}  // namespace zidaz
