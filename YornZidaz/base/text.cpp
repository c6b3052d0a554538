#include "base/text.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace zidaz {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

const uint8_t* bytePointer(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Decodes the code point at `offset` in the first `length` bytes and moves
// `offset` past it. Ill-formed input gives a negative value; then `offset` has
// moved past the ill-formed sequence.
UChar32 nextCodePoint(std::string_view text, size_t& offset, size_t length) {
  const uint8_t* bytes = bytePointer(text);
  UChar32 c = 0;
  U8_NEXT(bytes, offset, length, c);
  return c;
}

// Text ready for the break iterator: the input itself when it is valid UTF-8,
// otherwise a copy with every bad byte replaced by U+FFFD, together with the
// offsets at which the replacements start so that boundaries map back to the input.
class BreakableText {
 public:
  explicit BreakableText(std::string_view text) : view_(text) {
    if (isValidUTF8(text)) return;
    repaired_.reserve(text.size() + 16);
    for (size_t offset = 0; offset < text.size();) {
      size_t start = offset;
      if (nextCodePoint(text, offset, text.size()) < 0) {
        // Only the first byte of an ill-formed sequence is replaced; the bytes
        // after it are looked at again, so each bad byte becomes one character.
        replacements_.push_back(repaired_.size());
        repaired_.append(kReplacementCharacter);
        offset = start + 1;
      } else {
        repaired_.append(text.substr(start, offset - start));
      }
    }
    view_ = repaired_;
  }

  BreakableText(const BreakableText&) = delete;
  BreakableText& operator=(const BreakableText&) = delete;

  std::string_view view() const { return view_; }

  // The input offset of a code point boundary in view().
  size_t inputOffset(size_t offset) const {
    auto before = std::lower_bound(replacements_.begin(), replacements_.end(), offset) - replacements_.begin();
    return offset - static_cast<size_t>(before) * (kReplacementCharacter.size() - 1);
  }

 private:
  std::string_view view_;
  std::string repaired_;
  std::vector<size_t> replacements_;
};

// How many characters a walk passed and the input offset where the last one ends.
struct Walk {
  size_t characters = 0;
  size_t end = 0;
};

// The grapheme cluster iterator of the calling thread. Creating one loads rule
// data and costs far more than a walk, so each thread keeps its own; a thread
// only ever uses its own, so no two walks share one.
icu::BreakIterator* characterIterator() {
  thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return iterator.get();
}

// Closes a UText that lives on the stack.
struct TextCloser {
  UText* text;
  ~TextCloser() { utext_close(text); }
};

// Counts code points instead of grapheme clusters, for when ICU cannot break
// the text (no iterator, or a text beyond ICU's 32-bit offsets).
Walk walkCodePoints(const BreakableText& text, size_t limit) {
  std::string_view view = text.view();
  Walk walk;
  for (size_t offset = 0; offset < view.size() && walk.characters < limit;) {
    nextCodePoint(view, offset, view.size());
    ++walk.characters;
    walk.end = offset;
  }
  walk.end = text.inputOffset(walk.end);
  return walk;
}

Walk walkCharacters(std::string_view input, size_t limit) {
  if (input.empty() || limit == 0) return {};
  BreakableText text(input);
  std::string_view view = text.view();
  icu::BreakIterator* iterator = characterIterator();
  if (iterator == nullptr || view.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return walkCodePoints(text, limit);

  UErrorCode status = U_ZERO_ERROR;
  UText utf8 = UTEXT_INITIALIZER;
  utext_openUTF8(&utf8, view.data(), static_cast<int64_t>(view.size()), &status);
  TextCloser closeText{&utf8};
  // The iterator indexes a UTF-8 UText by byte offset, so its boundaries are offsets into view().
  iterator->setText(&utf8, status);
  if (U_FAILURE(status)) return walkCodePoints(text, limit);

  Walk walk;
  iterator->first();
  while (walk.characters < limit) {
    int32_t next = iterator->next();
    if (next == icu::BreakIterator::DONE) break;
    ++walk.characters;
    walk.end = static_cast<size_t>(next);
  }
  // The iterator keeps pointing into the text it was given; an empty text
  // leaves it holding nothing that is about to be freed.
  UErrorCode resetStatus = U_ZERO_ERROR;
  UText empty = UTEXT_INITIALIZER;
  utext_openUTF8(&empty, "", 0, &resetStatus);
  TextCloser closeEmpty{&empty};
  iterator->setText(&empty, resetStatus);

  walk.end = text.inputOffset(walk.end);
  return walk;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool isValidUTF8(std::string_view text) {
  for (size_t offset = 0; offset < text.size();)
    if (nextCodePoint(text, offset, text.size()) < 0) return false;
  return true;
}

std::string repairedUTF8(std::string_view text) {
  BreakableText repaired(text);
  return std::string(repaired.view());
}

size_t characterCount(std::string_view text) {
  // ASCII, the usual case (nonces, identifiers): one character a byte but for CR LF, which is one.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    size_t pairs = 0;
    for (size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2)) ++pairs;
    return text.size() - pairs;
  }
  return walkCharacters(text, std::numeric_limits<size_t>::max()).characters;
}

std::string characterPrefix(std::string_view text, size_t count) {
  return std::string(text.substr(0, walkCharacters(text, count).end));
}

std::vector<std::string> numericRuns(std::string_view text) {
  std::vector<std::string> runs;
  std::string run;
  for (size_t offset = 0; offset < text.size();) {
    const size_t start = offset;
    UChar32 c = nextCodePoint(text, offset, text.size());
    if (c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
      run.append(text.substr(start, offset - start));
      continue;
    }
    if (!run.empty()) runs.push_back(std::move(run));
    run.clear();
  }
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

std::string trimUnicodeWhitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    UChar32 c = nextCodePoint(text, next, text.size());
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  size_t end = text.size();
  while (end > begin) {
    // The last code point starts at most three continuation bytes before the end.
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    size_t next = start;
    UChar32 c = nextCodePoint(text, next, end);
    if (c < 0 || next != end || !u_isUWhiteSpace(c)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string shortened(std::string_view text, size_t count) {
  std::string trimmed = trimUnicodeWhitespace(text);
  // The walk stops after `count` characters, so a long text is never counted whole.
  Walk walk = walkCharacters(trimmed, count);
  if (walk.end == trimmed.size()) return trimmed;
  trimmed.resize(walk.end);
  trimmed += "\u2026";
  return trimmed;
}

std::u16string utf16Units(std::string_view text) {
  std::string repaired = repairedUTF8(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(repaired);
  return std::u16string(unicode.getBuffer(), static_cast<size_t>(unicode.length()));
}

std::string utf8FromUnits(std::u16string_view units) {
  icu::UnicodeString unicode(units.data(), static_cast<int32_t>(units.size()));
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string caseFolded(std::string_view text) {
  // ASCII folds letter by letter to lower case (the common case for paths), without a trip through ICU.
  if (std::none_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; })) {
    std::string folded(text);
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
  }
  std::string repaired = repairedUTF8(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(repaired);
  unicode.foldCase(U_FOLD_CASE_DEFAULT);
  std::string folded;
  unicode.toUTF8String(folded);
  return folded;
}

namespace {

// A collator at secondary strength (case and width do not count); none when ICU cannot make one.
std::unique_ptr<const icu::Collator> makeNameCollator(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status)) return nullptr;
  made->setStrength(icu::Collator::SECONDARY);
  return made;
}

bool collatedLess(const icu::Collator* collator, std::string_view a, std::string_view b) {
  if (!collator) return caseFolded(a) < caseFolded(b);
  UErrorCode status = U_ZERO_ERROR;
  return collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                               icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status) == UCOL_LESS;
}

}  // namespace

bool localizedCaseInsensitiveLess(std::string_view a, std::string_view b) {
  // Made once and never changed after; ICU's collators compare from any thread.
  static const std::unique_ptr<const icu::Collator> collator = [] {
    // The POSIX locale orders by code point (upper case first), which is no order a person uses.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    return makeNameCollator(locale);
  }();
  return collatedLess(collator.get(), a, b);
}

struct NameOrder::Collator {
  std::unique_ptr<const icu::Collator> collator;
};

NameOrder::NameOrder(const std::string& localeIdentifier)
    : collator_(std::make_shared<const Collator>(Collator{makeNameCollator(icu::Locale(localeIdentifier.c_str()))})) {}

bool NameOrder::operator()(std::string_view a, std::string_view b) const {
  return collatedLess(collator_->collator.get(), a, b);
}

std::string localeRegion(const std::string& localeIdentifier) {
  return icu::Locale(localeIdentifier.c_str()).getCountry();
}

std::string localizedDate(double seconds, const std::string& skeleton, const std::string& localeIdentifier) {
  const icu::Locale locale = localeIdentifier.empty() ? icu::Locale::getDefault() : icu::Locale(localeIdentifier.c_str());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return {};
  icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
  if (U_FAILURE(status)) return {};
  icu::SimpleDateFormat format(pattern, locale, status);
  if (U_FAILURE(status)) return {};
  format.adoptTimeZone(icu::TimeZone::createDefault());
  icu::UnicodeString written;
  format.format(static_cast<UDate>(seconds * 1000.0), written);
  std::string out;
  written.toUTF8String(out);
  return out;
}

}  // namespace zidaz
