#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zidaz {
namespace {

using namespace std::string_view_literals;

// Single characters written several ways; each is one user-perceived character.
constexpr std::string_view kEAcute = "e\xcc\x81";                                 // e + U+0301
constexpr std::string_view kFlag = "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7";            // two regional indicators
constexpr std::string_view kFamily =                                              // man ZWJ woman ZWJ girl ZWJ boy
    "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7\xe2\x80\x8d\xf0\x9f\x91\xa6";
constexpr std::string_view kThumbMedium = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd";     // thumbs up + skin tone

TEST(Text, ValidatesUTF8) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"a\0b"sv, true},
      {"\xc3\xa9", true},
      {kFamily, true},
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xc3", false},              // truncated
      {"\xc0\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xff", false},
      {"a\x80z", false},            // stray continuation byte
  };
  for (const Case& c : cases) EXPECT_EQ(isValidUTF8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Text, CountsUserPerceivedCharacters) {
  struct Case {
    std::string text;
    size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {std::string(kEAcute), 1},
      {"\xc3\xa9", 1},
      {std::string(kFlag), 1},
      {std::string(kFlag) + std::string(kFlag), 2},
      {std::string(kFamily), 1},
      {std::string(kThumbMedium), 1},
      {"\r\n", 1},
      {std::string("a") + std::string(kEAcute) + std::string(kFamily) + "z", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(characterCount(c.text), c.count) << testing::PrintToString(c.text);
}

// ASCII text is counted without the break iterator; it must agree with the iterator, which counts the
// same text once a character that stands alone (U+00E9) follows it.
TEST(Text, CountsASCIIAsTheBreakIteratorDoes) {
  for (int first = 0; first < 0x80; ++first)
    for (int second = 0; second < 0x80; ++second) {
      const std::string text = {static_cast<char>(first), static_cast<char>(second)};
      ASSERT_EQ(characterCount(text) + 1, characterCount(text + "\xc3\xa9")) << testing::PrintToString(text);
    }
  EXPECT_EQ(characterCount("a\rb\nc\r\n\r\r\n\n"), 9u);
}

TEST(Text, CountsEachBadByteAsOneCharacter) {
  struct Case {
    std::string_view text;
    size_t count;
  };
  const Case cases[] = {
      {"\xff", 1},
      {"a\xff" "b", 3},
      {"\xe2\x82", 2},          // truncated three-byte sequence
      {"\xc0\xaf", 2},          // overlong
      {"\xed\xa0\x80", 3},      // surrogate
      {"\xe2\x82" "a", 3},
      {"\x80\x80\x80\x80", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(characterCount(c.text), c.count) << testing::PrintToString(c.text);
}

TEST(Text, PrefixEndsOnCharacterBoundaries) {
  // Seventy characters of mixed byte lengths, so that a byte or code point cut would show.
  const std::string_view pieces[] = {"a", kEAcute, kFlag, kFamily, "\xc3\xa9", kThumbMedium, "\r\n"};
  std::string text;
  std::string first60;
  for (size_t i = 0; i < 70; ++i) {
    text += pieces[i % std::size(pieces)];
    if (i == 59) first60 = text;
  }
  ASSERT_EQ(characterCount(text), 70u);
  EXPECT_EQ(characterPrefix(text, 60), first60);
  EXPECT_EQ(characterPrefix(text, 70), text);
  EXPECT_EQ(characterPrefix(text, 1000), text);
  EXPECT_EQ(characterPrefix(text, 0), "");
  EXPECT_EQ(characterPrefix(kFamily, 1), kFamily);
}

TEST(Text, PrefixOfInvalidTextKeepsTheInputBytes) {
  struct Case {
    std::string_view text;
    size_t count;
    std::string_view prefix;
  };
  const Case cases[] = {
      {"ab\xff" "cd", 3, "ab\xff"},
      {"ab\xff" "cd", 4, "ab\xff" "c"},
      {"\xe2\x82" "a\xcc\x81z", 3, "\xe2\x82" "a\xcc\x81"},
      {"\xff\xff\xff", 2, "\xff\xff"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(characterPrefix(c.text, c.count), c.prefix) << testing::PrintToString(c.text) << " to " << c.count;
}

TEST(Text, CountsFromSeveralThreadsAtOnce) {
  const std::vector<std::pair<std::string, size_t>> texts = {
      {std::string(kFamily) + "abc", 4},
      {std::string(kFlag) + std::string(kEAcute), 2},
      {"bad \xff byte", 10},
      {std::string(200, 'x'), 200},
  };
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 300; ++round) {
        const auto& [text, count] = texts[(t + static_cast<size_t>(round)) % texts.size()];
        if (characterCount(text) != count) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

TEST(Text, TrimsUnicodeWhitespace) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {" \t\n name \r\n", "name"},
      {"\xe2\x80\xa8name\xc2\x85", "name"},                 // U+2028, U+0085
      {"\xc2\xa0\xe3\x80\x80" "a b\xe2\x80\xa9", "a b"},    // U+00A0, U+3000, U+2029; inner space kept
      {"", ""},
      {" \n\t\xe2\x80\xa8 ", ""},
      {"\xe2\x80\x8bx\xef\xbb\xbf", "\xe2\x80\x8bx\xef\xbb\xbf"},  // U+200B and U+FEFF are not White_Space
      {" \xff ", "\xff"},
      {"\xa8 x", "\xa8 x"},                                 // a lone continuation byte stays
      {"x \x80", "x \x80"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(trimUnicodeWhitespace(c.text), c.trimmed) << testing::PrintToString(c.text);
}

TEST(Text, SplitsOutTheNumericRuns) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"Slide 3 of 12", {"3", "12"}},
      {"3/12", {"3", "12"}},
      {"", {}},
      {"no numbers", {}},
      {"\u00BD and 7", {"\u00BD", "7"}},              // a fraction is numeric
      {"x\u00B2y10", {"\u00B2", "10"}},                 // so is a superscript
      {"\u0663 of \u0661\u0662", {"\u0663", "\u0661\u0662"}},  // Arabic-Indic digits
      {"4\xFF" "5", {"4", "5"}},                         // a bad byte splits
  };
  for (const auto& [text, runs] : cases) EXPECT_EQ(numericRuns(text), runs) << text;
}

TEST(Text, TrimsOnlyAsciiBlanks) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {" \t a b\t ", "a b"},
      {"\na\n", "\na\n"},
      {"\xc2\xa0" "a", "\xc2\xa0" "a"},
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trimBlanks(c.text), c.trimmed) << testing::PrintToString(c.text);
}

TEST(Text, ShortensToCharactersWithOneMark) {
  struct Case {
    std::string_view text;
    size_t count;
    std::string_view shortened;
  };
  const Case cases[] = {
      {"  abc \n", 3, "abc"},                       // trimmed first, then counted
      {"abcd", 3, "abc\u2026"},
      {"e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301\u2026"},  // a character with its accent counts once
      {"\U0001F469\u200D\U0001F4BB!", 1, "\U0001F469\u200D\U0001F4BB\u2026"},
      {" ", 0, ""},
      {"x", 0, "\u2026"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shortened(c.text, c.count), c.shortened) << testing::PrintToString(c.text) << " " << c.count;
}

TEST(Text, RepairsEachBadByte) {
  EXPECT_EQ(repairedUTF8("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(repairedUTF8("a\xffz"), "a\uFFFDz");
  EXPECT_EQ(repairedUTF8("\xe2\x82"), "\uFFFD\uFFFD");  // a sequence cut short: each byte is replaced
  EXPECT_EQ(repairedUTF8(""), "");
}

TEST(Text, FoldsCaseFully) {
  const std::pair<std::string, std::string> cases[] = {
      {"library/mail", "library/mail"},
      {"Library/Mail", "library/mail"},
      {"LIBRARY/MAIL", "library/mail"},
      {"Stra\u00dfe", "strasse"},        // ß folds to two letters
      {"\u00c9cole", "\u00e9cole"},      // É
      {"\u03a3\u03bf\u03c6\u03af\u03b1", "\u03c3\u03bf\u03c6\u03af\u03b1"},  // Greek capital sigma
      {"a\xff" "B", "a\ufffdb"},
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(caseFolded(text), folded) << text;
}

TEST(Text, WritesDatesInTheLocalesOwnOrderFromATemplate) {
  // 15 June 2024, 12:00 UTC: the same day in every time zone this machine may have.
  const double june = 1'718'452'800;
  const struct {
    const char* skeleton;
    const char* locale;
    const char* written;
  } cases[] = {
      {"MMMM yyyy", "en_US", "June 2024"},
      {"d MMM yyyy", "en_US", "Jun 15, 2024"},
      {"d MMM yyyy", "en_GB", "15 Jun 2024"},
      {"MMMM yyyy", "de_DE", "Juni 2024"},
      {"d MMM yyyy", "de_DE", "15. Juni 2024"},
  };
  for (const auto& test : cases) EXPECT_EQ(localizedDate(june, test.skeleton, test.locale), test.written) << test.locale;
}

}  // namespace
}  // namespace zidaz
