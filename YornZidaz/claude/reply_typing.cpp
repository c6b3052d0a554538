#include "claude/reply_typing.h"

#include "base/text.h"

#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace zidaz {

std::vector<TypingStep> replySteps(std::string_view words) {
  const std::string kept = characterPrefix(words, kReplyCharacters);
  std::vector<TypingStep> steps;
  size_t start = 0;
  for (bool first = true;; first = false) {
    const size_t end = kept.find('\n', start);
    const std::string_view line = std::string_view(kept).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!first) steps.push_back(TypingStep::key(kReturnKey, kShiftKeyFlag));
    const icu::UnicodeString units = icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), static_cast<int32_t>(line.size())));
    for (int32_t at = 0; at < units.length();) {
      int32_t count = std::min<int32_t>(kChunkUnits, units.length() - at);
      if (count == static_cast<int32_t>(kChunkUnits) && U16_IS_LEAD(units.charAt(at + count - 1))) --count;
      steps.push_back(TypingStep::chunk(std::u16string(units.getBuffer() + at, units.getBuffer() + at + count)));
      at += count;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  steps.push_back(TypingStep::key(kReturnKey));
  return steps;
}

}  // namespace zidaz
