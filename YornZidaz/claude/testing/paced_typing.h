#pragma once

// A paced typing performer for tests, paced as the input performer paces: one
// step per main task, 3 ms apart on the dispatcher's clock, each posted
// through the Mac's key events (a chunk as key 0, as the stand-in records
// it). It remembers the steps handed to it.

#include "base/dispatch.h"
#include "claude/reply_typing.h"
#include "platform/input_events.h"

#include <memory>
#include <vector>

namespace zidaz::testing {

class PacedTypist {
 public:
  static constexpr double kPause = 0.003;

  PacedTypist(Dispatcher& dispatcher, InputEvents& events) : dispatcher_(dispatcher), events_(events) {}

  std::vector<std::vector<TypingStep>> handedOver;

  PacedTyping typing() {
    return [this](std::vector<TypingStep> steps, std::function<bool()> mayGoOn, std::function<void(bool)> done) {
      handedOver.push_back(steps);
      auto next = std::make_shared<std::function<void(size_t)>>();
      // Each scheduled step holds the stepper; the stepper holds itself only weakly.
      *next = [this, steps, mayGoOn, done, self = std::weak_ptr(next)](size_t index) {
        if (index == steps.size()) return done(true);
        if (index > 0 && !mayGoOn()) return done(false);
        events_.postKey(steps[index].keyCode, true, steps[index].flags);
        events_.postKey(steps[index].keyCode, false, steps[index].flags);
        dispatcher_.main().asyncAfter(kPause, [stepper = self.lock(), index] { (*stepper)(index + 1); });
      };
      (*next)(0);
    };
  }

 private:
  Dispatcher& dispatcher_;
  InputEvents& events_;
};

}  // namespace zidaz::testing
