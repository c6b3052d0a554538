#include "platform/standin/standin_alerts.h"

#include <algorithm>

namespace zidaz {

void StandInAlerts::show(Alert alert, Answer onAnswer) {
  journal_.record(kSection, "show",
                  {{"message", alert.message}, {"informative", alert.informative}, {"buttons", alert.buttons}});
  const JSON answers = mac_.section(kSection).value("answers", JSON::object());
  if (auto title = answers.is_object() ? stringField(answers, alert.message) : std::nullopt) {
    auto button = std::find(alert.buttons.begin(), alert.buttons.end(), *title);
    if (button != alert.buttons.end()) {
      const auto index = static_cast<size_t>(button - alert.buttons.begin());
      settle({std::move(alert), std::move(onAnswer)}, index);
      return;
    }
  }
  if (onShown_) onShown_(alert);
  waiting_.push_back({std::move(alert), std::move(onAnswer)});
}

std::optional<Alert> StandInAlerts::waiting() const {
  if (waiting_.empty()) return std::nullopt;
  return waiting_.front().alert;
}

bool StandInAlerts::answer(size_t index) {
  if (waiting_.empty() || index >= waiting_.front().alert.buttons.size()) return false;
  Waiting front = std::move(waiting_.front());
  waiting_.pop_front();
  settle(std::move(front), index);
  return true;
}

bool StandInAlerts::answer(const std::string& title) {
  if (waiting_.empty()) return false;
  const auto& buttons = waiting_.front().alert.buttons;
  auto button = std::find(buttons.begin(), buttons.end(), title);
  return button != buttons.end() && answer(static_cast<size_t>(button - buttons.begin()));
}

void StandInAlerts::settle(Waiting waiting, size_t index) {
  journal_.record(kSection, "answer", {{"message", waiting.alert.message}, {"button", waiting.alert.buttons[index]}});
  if (waiting.onAnswer) waiting.onAnswer(index);
}

}  // namespace zidaz
