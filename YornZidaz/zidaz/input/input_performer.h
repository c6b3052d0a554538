#pragma once

// The one performer of the paired device's trackpad and keyboard: it turns
// input event objects ({"t": "move", "dx": 3, "dy": -1}, clicks, a held
// button, scrolls with gesture phases, keys with modifiers, typed text) into
// synthetic events of the platform's InputEvents. POST "/v1/input", the input
// channel's accepted datagrams and the typing of session replies all go
// through it, so it also owns the held-button state with its automatic
// release and the scroll-gesture state.
//
// Runs. Every call queues one run; runs are performed one after another in the
// order they arrived and never interleave. Typed text is sent in chunks of at
// most 16 UTF-16 code units with 3 ms after each chunk; that pause is a timer
// on the injectable clock, not a sleep, so the main queue serves routes,
// timers and held prompts between chunks while the run waits. A run's `done`
// is called on main when the run ends, after its last event; input arriving
// meanwhile (datagrams, another POST, session typing) waits for it.
//
// Threading: main queue only. The performer must outlive every run it was given.

#include "base/dispatch.h"
#include "base/json.h"
#include "claude/reply_typing.h"
#include "platform/input_events.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

struct Platform;
class UserDefaults;

// The user's switch "input.allowed": its Boolean value; true when absent or not a Boolean. The
// menu's typing switch and the setup assistant write it; any thread.
bool isInputAllowed(const UserDefaults& defaults);

// What a run's caller hears when it ends on main: none when every event was performed, else the
// sentence that stopped it (input switched off, no Accessibility trust, a locked screen, a kind or
// key outside the tables).
using InputDone = std::function<void(std::optional<std::string> error)>;

// The two entries the composition root hands to other components (session
// typing). Both are functions of base types only (JSON, std::string), so that
// a subsystem that may not include zidaz/ declares the same types on its side.
//
// PerformInputEvents: `performInputEvents` itself. Queues a run of `events` (a
// JSON list of event objects; the first 64 count) behind the gates and calls
// `done` on main when it has ended, with the sentence that stopped it or none.
// Called on main.
using PerformInputEvents = std::function<void(JSON events, InputDone done)>;

// TypeInputEvents: paced typing. Queues a run of event objects without the
// gates and without the 64-event limit (the caller has tested the switch,
// trust and lock itself) and calls `done` on main once the run has ended, with
// true when the last event is out; an event of an unknown kind or key ends the
// run there (false). Before every key press or text chunk but the first it
// asks `mayGoOn` (when given); false ends the run there. Called on main.
// Each "text" event types its text (at most 4000 characters; a line feed is a
// plain Return) in chunks of at most 16 UTF-16 code units (15 when the 16th is
// a high surrogate), each chunk a key-down and key-up of virtual key 0
// carrying it as the Unicode string, with 3 ms on the clock after each chunk.
// A session reply of two lines is
//   [{"t": "text", "text": "first"}, {"t": "key", "key": "return", "mods": ["shift"]},
//    {"t": "text", "text": "second"}, {"t": "key", "key": "return"}]
using TypeInputEvents =
    std::function<void(JSON events, std::function<void(bool completed)> done, std::function<bool()> mayGoOn)>;

class InputPerformer {
 public:
  // The delay of the automatic release of a held button, from the last "down" or drag.
  static constexpr double kReleaseAfter = 4;
  // The pause after each chunk of typed text.
  static constexpr double kChunkPause = 0.003;
  static constexpr size_t kMaxEvents = 64;
  static constexpr size_t kMaxTextCharacters = 4000;
  static constexpr uint16_t kReturnKey = 36;

  InputPerformer(Platform& platform, Dispatcher& dispatcher);
  InputPerformer(const InputPerformer&) = delete;
  InputPerformer& operator=(const InputPerformer&) = delete;

  // `performInputEvents`: the gates in order (switch, Accessibility trust, lock), tested when the
  // run begins, even for an empty list; then the first 64 events in order. `done` may be empty.
  void perform(JSON events, InputDone done = {});
  // Paced typing (see TypeInputEvents); `done` and `mayGoOn` may be empty.
  void type(JSON events, std::function<void(bool completed)> done = {}, std::function<bool()> mayGoOn = {});

  // Lets go of a button the device holds: posts the left button's release at the pointer and
  // cancels the automatic release; nothing when no button is held. The menu's typing switch
  // calls it when it turns input off, and so does the setup assistant.
  void releaseHeldButton();

  bool buttonHeld() const { return buttonHeld_; }
  bool scrollGestureActive() const { return scrollGestureActive_; }
  // A run is being performed (or waits out a chunk's pause).
  bool busy() const { return current_.has_value(); }

  // The key names of the event objects and their virtual key codes.
  static const std::map<std::string, uint16_t, std::less<>>& inputKeyCodes();

 private:
  // One queued run of event objects: behind the gates and the 64-event limit, or paced typing.
  struct Run {
    JSON events;  // a list
    bool gated = false;
    InputDone done;
    std::function<void(bool completed)> typed;
    std::function<bool()> mayGoOn;
  };
  // What the current run still has to post before its next event: a chunk of text, followed by
  // the pause, or a key pressed with modifier flags.
  struct Pending {
    std::u16string chunk;
    std::optional<std::pair<uint16_t, uint64_t>> key;
  };

  void startNext();
  // The current run goes on after a chunk's pause.
  void resume();
  // Performs the current run until it ends or waits for a pause.
  void pump();
  void finish(std::optional<std::string> error);
  // One event object; a sentence when it stops the run.
  std::optional<std::string> performEvent(const JSON& event);
  std::optional<std::string> gates() const;

  void queueLine(std::string_view line);
  void queueText(std::string_view text, bool enter);
  void pressKey(uint16_t keyCode, uint64_t flags);

  InputPoint pointer() const;
  void movePointer(double dx, double dy);
  void click(bool right, double count);
  void holdButton();
  void armButtonRelease();
  void scrollPointer(const std::optional<std::string>& phase, const std::optional<std::string>& momentum, double dx,
                     double dy);
  void postScroll(const std::optional<std::string>& phase, const std::optional<std::string>& momentum, double dx,
                  double dy);

  Platform& platform_;
  std::deque<Run> runs_;
  std::optional<Run> current_;
  size_t next_ = 0;  // the next event or step of the current run
  bool posted_ = false;  // the current run has posted a key press or text chunk
  std::deque<Pending> pending_;
  Timer pause_;
  Timer buttonReleaseItem_;
  bool buttonHeld_ = false;
  bool scrollGestureActive_ = false;
  bool pumping_ = false;
};

// The paced typing of session replies through `performer`: each text step one
// chunk, each key step a press of Return with its Shift flag (no other key
// occurs in a reply; one would end the run unfinished), `mayGoOn` asked
// before every press or chunk but the first, `done` with whether all went out.
PacedTyping replyTyping(InputPerformer& performer);

}  // namespace zidaz
