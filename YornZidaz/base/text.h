#pragma once

// Text helpers on UTF-8 strings. "Characters" are user-perceived characters
// (extended grapheme clusters, as ICU breaks them), never bytes.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zidaz {

bool isValidUTF8(std::string_view text);

// The text with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD; valid text comes back unchanged.
std::string repairedUTF8(std::string_view text);

// Number of user-perceived characters. Invalid UTF-8 counts each bad byte as one.
size_t characterCount(std::string_view text);

// The first `count` user-perceived characters.
std::string characterPrefix(std::string_view text, size_t count);

// The UTF-16 code units of a text, as the Mac's event and string interfaces take them; invalid
// bytes become U+FFFD first.
std::u16string utf16Units(std::string_view text);
// UTF-8 of UTF-16 code units; a lone surrogate becomes U+FFFD.
std::string utf8FromUnits(std::u16string_view units);

// Trims Unicode White_Space characters (spaces, tabs, line breaks, U+0085,
// U+2028, U+00A0, ...) from both ends.
std::string trimUnicodeWhitespace(std::string_view text);

// The runs of numeric characters (any Unicode numeric type: digits, other
// scripts' digits, fractions, superscripts) in order, split at every other
// character; empty runs are left out. "Slide 3 of 12" gives "3" and "12".
std::vector<std::string> numericRuns(std::string_view text);

// Trims ASCII blanks (space and tab) from both ends.
std::string_view trimBlanks(std::string_view text);

// The text trimmed of Unicode white space; when more than `count` characters
// remain, their first `count` followed by the mark "\u2026" (…).
std::string shortened(std::string_view text, size_t count);

// The text under full Unicode case folding (ICU's default folding: "Straße" and
// "STRASSE" both become "strasse"), for comparing names without regard to case
// as a case-insensitive file system does. Invalid bytes become U+FFFD first.
std::string caseFolded(std::string_view text);

// Whether `a` sorts before `b` in the user's locale without regard to case, as
// the Finder orders names (ICU's collator at secondary strength).
bool localizedCaseInsensitiveLess(std::string_view a, std::string_view b);

// The order of names for a person of one locale ("en_US", "de_CH", "sv"), without
// regard to case: ICU's collator for that locale at secondary strength (a locale
// ICU does not know orders as the root locale). Made once, it compares from any
// thread; copies share the collator.
class NameOrder {
 public:
  explicit NameOrder(const std::string& localeIdentifier);
  // Whether `a` sorts before `b`.
  bool operator()(std::string_view a, std::string_view b) const;

 private:
  struct Collator;
  std::shared_ptr<const Collator> collator_;
};

// The region of a locale identifier ("US" of "en_US", "CH" of "de-CH"); empty when it names none ("fr", "").
std::string localeRegion(const std::string& localeIdentifier);

// A date (seconds since 1970) written for a person of one locale from a template of the fields it
// shows ("MMMM yyyy": the month's full name and the year; "d MMM yyyy"), never from a fixed
// pattern: ICU's pattern generator picks the locale's own order and words. In this machine's time
// zone; an empty identifier stands for this machine's own locale. Any thread.
std::string localizedDate(double seconds, const std::string& skeleton, const std::string& localeIdentifier);

}  // namespace zidaz
