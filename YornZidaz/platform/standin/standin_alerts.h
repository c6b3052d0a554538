#pragma once

#include "platform/alerts.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_mac.h"

#include <deque>
#include <optional>

namespace zidaz {

// The stand-in's alerts. The "alerts" section's "answers" maps an alert's
// message to the title of the button that answers it at once; any other alert
// waits, first come first answered, until answer() (a test, or the terminal).
// Journal: "alerts" "show" {"message", "informative", "buttons"} and "answer"
// {"message", "button"}.
class StandInAlerts final : public Alerts {
 public:
  static constexpr char kSection[] = "alerts";

  StandInAlerts(StandInMac& mac, Journal& journal) : mac_(mac), journal_(journal) {}

  void show(Alert alert, Answer onAnswer) override;

  // Told each alert that is left waiting (the terminal prints it); none: nobody is told.
  void setShownHandler(std::function<void(const Alert&)> handler) { onShown_ = std::move(handler); }

  // The alert waiting longest for its answer; none when none waits.
  std::optional<Alert> waiting() const;
  // Answers that alert with its button at `index`; false when none waits or there is no such button.
  bool answer(size_t index);
  // Answers it with the button of this title; false as above.
  bool answer(const std::string& title);

 private:
  struct Waiting {
    Alert alert;
    Answer onAnswer;
  };
  void settle(Waiting waiting, size_t index);

  StandInMac& mac_;
  Journal& journal_;
  std::deque<Waiting> waiting_;
  std::function<void(const Alert&)> onShown_;
};

}  // namespace zidaz
