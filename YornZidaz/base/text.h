#pragma once

// Text helpers on UTF-8 strings. "Characters" are user-perceived characters
// (extended grapheme clusters, as ICU breaks them), never bytes.

#include <cstddef>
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

}  // namespace zidaz
