#pragma once

// A reply typed into a Claude desktop app session, as the keyboard steps the
// input performer carries out. claude/ never posts events itself: the
// composition root hands it the performer (PacedTyping).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zidaz {

// One step of typing: a key pressed (down, then up) with modifier flags, or a
// chunk of text typed as one key-down and key-up of virtual key 0 carrying it.
struct TypingStep {
  enum class Kind { key, text };
  Kind kind = Kind::key;
  uint16_t keyCode = 0;
  uint64_t flags = 0;
  std::u16string text;  // a text step's chunk: at most 16 UTF-16 units, never half a surrogate pair

  static TypingStep key(uint16_t code, uint64_t flags = 0) { return {Kind::key, code, flags, {}}; }
  static TypingStep chunk(std::u16string text) { return {Kind::text, 0, 0, std::move(text)}; }
  bool operator==(const TypingStep&) const = default;
};

// The input performer's paced typing, called on main: it carries out the steps
// in order with the main queue free between them (a text chunk is followed by
// its 3 ms pause) and no other input in between. Before every step but the
// first it asks `mayGoOn`; false stops the typing there. `done` runs on main
// once, with true when every step was carried out.
using PacedTyping = std::function<void(std::vector<TypingStep> steps, std::function<bool()> mayGoOn,
                                       std::function<void(bool completed)> done)>;

inline constexpr uint16_t kReturnKey = 36;
inline constexpr uint64_t kShiftKeyFlag = 0x20000;
inline constexpr size_t kReplyCharacters = 4000;
inline constexpr size_t kChunkUnits = 16;

// The steps of a reply: its first 4000 characters split at every line feed;
// Shift+Return before every line but the first; each line in chunks of at
// most 16 UTF-16 units (15 when the 16th would be a high surrogate); Return at
// the end.
std::vector<TypingStep> replySteps(std::string_view words);

}  // namespace zidaz
