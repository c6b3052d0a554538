#include "base/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zidaz {
namespace {

using namespace std::string_view_literals;

struct Base64Case {
  std::string_view bytes;
  std::string_view text;
};

// RFC 4648 section 10, plus bytes that use the two non-alphanumeric characters.
constexpr Base64Case kBase64Cases[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff", "+/8="},
    {"\0\0\0"sv, "AAAA"},
};

class Base64KnownAnswer : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64KnownAnswer, EncodesAndDecodes) {
  const Base64Case& c = GetParam();
  EXPECT_EQ(base64Encode(c.bytes), c.text);
  EXPECT_EQ(base64Decode(c.text), std::optional<Bytes>(c.bytes));
}

INSTANTIATE_TEST_SUITE_P(Vectors, Base64KnownAnswer, testing::ValuesIn(kBase64Cases));

class Base64Rejected : public testing::TestWithParam<std::string_view> {};

TEST_P(Base64Rejected, GivesNothing) { EXPECT_EQ(base64Decode(GetParam()), std::nullopt); }

INSTANTIATE_TEST_SUITE_P(Malformed, Base64Rejected,
                         testing::Values("Zg"sv,          // padding left out
                                         "Zg="sv,         // padding cut short
                                         "Zm9v\n"sv,      // trailing line break
                                         " Zm9v"sv,       // leading blank
                                         "Zm9 "sv,        // blank in place of a character
                                         "Zm9v\r\nAA"sv,  // line break inside
                                         "Zm9\0"sv,       // NUL in place of a character
                                         "Z==="sv,        // three padding characters
                                         "===="sv,        // nothing but padding
                                         "Zm=v"sv,        // padding in the middle of a group
                                         "Zg==Zm9v"sv,    // padding before the last group
                                         "Zm9-"sv,        // URL-safe alphabet
                                         "Zm9_"sv,        // URL-safe alphabet
                                         "Zm9v\xc3\xa9" "AA"sv  // non-ASCII
                                         ));

// Long inputs go through OpenSSL in pieces; a round trip across several piece
// borders shows that no group is split and no padding lands in the middle.
TEST(Base64, LongInputRoundTrips) {
  Bytes bytes;
  bytes.resize(7 * 1024 * 1024);  // one byte past a whole group, so two "=" end the text
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  std::string text = base64Encode(bytes);
  EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
  EXPECT_EQ(text.find('='), text.size() - 2);
  EXPECT_EQ(base64Decode(text), bytes);
}

TEST(Hex, DecodesEitherCase) {
  struct Case {
    std::string_view text;
    std::optional<Bytes> bytes;
  };
  const Case cases[] = {
      {"", Bytes()},
      {"0aFF", Bytes("\x0a\xff")},
      {"00", Bytes("\0"sv)},
      {"DeadBeef", Bytes("\xde\xad\xbe\xef")},
      {"0", std::nullopt},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {"g0", std::nullopt},
      {" 0", std::nullopt},
      {"0x0a", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hexData(c.text), c.bytes) << "text: " << c.text;
}

TEST(Hex, EncodesLowercaseAndRoundTripsEveryByte) {
  EXPECT_EQ(hexString("\x0a\xff\0"sv), "0aff00");
  EXPECT_EQ(hexString(""), "");
  Bytes every;
  for (int value = 0; value < 256; ++value) every.push_back(static_cast<char>(value));
  std::string text = hexString(every);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(text.size() - 4), "feff");
  EXPECT_EQ(hexData(text), every);
}

}  // namespace
}  // namespace zidaz
