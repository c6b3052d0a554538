#pragma once

// The setup assistant's window: it builds the window around a SetupView on
// demand, shows it in front with the regular activation policy while it is
// open, tells the pairing desk whether the assistant is on screen, and hands
// the user's presses to the view. One per process, kept for its life. Main thread.

#include "app/setup_view.h"

#include <functional>
#include <memory>
#include <string>

namespace zidaz {

// Brings the setup window forward when it is on screen; a window closed or never opened is left alone.
void bringSetupForward(Platform& platform);

class SetupWindow {
 public:
  static constexpr char kWindowID[] = "setup";

  SetupWindow(SetupView::Context context, std::function<std::string()> pairingLink);
  ~SetupWindow();
  SetupWindow(const SetupWindow&) = delete;
  SetupWindow& operator=(const SetupWindow&) = delete;

  // Opens the assistant afresh at `step`: a window that exists is closed without its closer (so
  // "setup.step" stays and the policy is not changed) and dropped, then present().
  void show(SetupView::Step step, bool cameBack);
  // Builds the window when there is none (at the start step, with the came-back banner as asked),
  // then shows it in front and resets the start step to welcome and came-back to false. A window
  // that exists is shown as it is.
  void present();
  // Brings the visible window forward; with no window on screen, opens the assistant at the step
  // "setup.step" names (welcome when none).
  void frontOrResume();

  bool hasWindow() const { return view_ != nullptr; }
  bool isVisible() const;
  // The view of the window; none before the first present and after a show dropped it.
  SetupView* view() { return view_.get(); }

 private:
  // The window's closer: the user closed it, or the setup finished.
  void closed();
  void redraw();

  SetupView::Context context_;
  std::function<std::string()> pairingLink_;
  bool cameBack_ = false;
  SetupView::Step startStep_ = SetupView::Step::welcome;
  std::unique_ptr<SetupView> view_;
  // Callbacks handed out (the finish button, the window's handlers) hold this weakly.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zidaz
