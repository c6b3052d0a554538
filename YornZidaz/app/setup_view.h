#pragma once

// The setup assistant as a view model: its steps, the status of each, moving
// between them and what is remembered of that in the user defaults, the pages
// (welcome, get the app, the eight permission pages, pair and done) as data and
// as views in the look's vocabulary, and the actions behind their buttons.
// The setup window (app/setup_window.h) shows body() and hands the user's
// presses to perform(). Main thread; the requests that block while macOS asks
// run on the work queue and come back to main.

#include "app/setup_checks.h"
#include "base/dispatch.h"
#include "ui/view.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidaz {

class ClaudeHook;
class InputPerformer;
class PairingDesk;
class UserDefaults;
class Workspace;
struct Platform;

class SetupView {
 public:
  enum class Step { welcome, getApp, control, input, cleanup, media, sound, screens, claude, restart, login, pair, done };
  enum class Progress { off, waiting, done };

  static constexpr double kWidth = 640;
  static constexpr double kHeight = 600;

  // What the assistant reaches of the agent.
  struct Context {
    Platform& platform;
    Dispatcher& dispatcher;
    // The work queue: the requests that block while macOS asks run here.
    Queue& work;
    PairingDesk& desk;
    const ClaudeHook& hook;
    InputPerformer& input;
    // "Ask Again" of the control page: resets the agent's Accessibility entry and asks again.
    std::function<void()> resetAccessibility;
  };

  // One button: its label, look, key ("return", "escape" or none) and action id.
  struct Button {
    std::string label;
    LookButton look;
    std::string key;
    std::string action;
    bool operator==(const Button&) const = default;
  };

  // A permission page as data: what it says, the status it shows and its one button.
  struct PermissionPage {
    std::string icon;
    std::string title;
    std::string description;
    Progress progress = Progress::off;
    std::optional<std::string> settingsLink;
    std::string waitingHint;
    std::string firstLine;   // of the status card
    std::string secondLine;
    std::optional<Button> button;
    // The text of the row under the card (the ask-again row, the cleanup and sound notes); none when empty.
    std::optional<std::string> extraRow;
  };

  SetupView(Context context, std::function<std::string()> pairingLink, std::function<void()> finish,
            std::vector<Step> steps, bool cameBack, Step start);
  ~SetupView();
  SetupView(const SetupView&) = delete;
  SetupView& operator=(const SetupView&) = delete;

  // The whole assistant, 640 x 600 points, as it is now.
  View body() const;
  // Runs a button's action; false for an action id this view does not know.
  bool perform(const std::string& action);
  // Told after every change of what the view shows (its state, the checks' refresh, the desk).
  std::function<void()> onChange;
  // Brings the setup window forward when it is on screen (set by the window).
  std::function<void()> bringForward;

  // The view came on screen / left it.
  void appeared();
  void disappeared();

  // Navigation.
  void next();
  void back();
  void goTo(Step step);
  // The first index of the step in `steps`; a step not in it counts as 0.
  size_t index(Step step) const;
  std::optional<Progress> progress(Step step) const;

  // The pieces, for the window, the renderer and tests.
  std::string headerLabel() const;
  Fill capsuleFill(Step step) const;
  Button forwardButton() const;
  std::optional<Button> backButton() const;
  PermissionPage permissionPage(Step step) const;
  // The done page's status word of a step: "Allowed", "On", "Waiting for macOS" or "Not now".
  std::string summaryWord(Step step) const;
  std::optional<Progress> summaryProgress(Step step) const;
  // The Mac's name on the pair page's invitation.
  std::string macName() const;

  Step step() const { return step_; }
  const std::vector<Step>& steps() const { return steps_; }
  bool cameBack() const { return cameBack_; }
  const std::optional<std::string>& problem() const { return problem_; }
  bool askedControl() const { return askedControl_; }
  bool askingCleanup() const { return askingCleanup_; }
  bool askingMedia() const { return askingMedia_; }
  bool askingSound() const { return askingSound_; }
  bool showCode() const { return showCode_; }
  SetupChecks& checks() { return *checks_; }

 private:
  void rememberStep(Step step);
  void moveTo(Step step);
  void changed();
  void refresh();
  void checksRefreshed();
  // Runs `blocking` on the work queue, then `done` on main while the view still exists.
  void inBackground(std::function<void()> blocking, std::function<void()> done);

  // Actions.
  void askControl();
  void openSettings(const std::string& url);
  void setFlag(const char* key, bool value);
  void turnInputOff();
  void askCleanup();
  void turnCleanupOff();
  void askMedia();
  void askSound();
  void changeHook(bool install);
  void allowRestart();
  void setLogin(bool on);

  // Views.
  View header() const;
  View cameBackBanner() const;
  View page() const;
  View footer() const;
  View welcomePage() const;
  View getAppPage() const;
  View permissionPageView(const PermissionPage& page) const;
  View pairPage() const;
  View donePage() const;
  View summaryRow(Step step) const;
  std::string cleanupNote() const;

  Context context_;
  std::function<std::string()> pairingLink_;
  std::function<void()> finish_;
  const std::vector<Step> steps_;
  bool cameBack_;
  std::unique_ptr<SetupChecks> checks_;
  Step step_;
  bool showCode_ = false;
  std::optional<std::string> problem_;
  bool askedControl_ = false;
  bool askingCleanup_ = false;
  bool askingMedia_ = false;
  bool askingSound_ = false;
  // The flags the reactions compare with.
  bool lastControl_ = false;
  bool lastRestartReady_ = false;
  // Work handed out holds this weakly and does nothing once the view is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// A step's raw name ("welcome", "getApp", ...), and the step of a raw name (exactly those thirteen).
std::string_view stepName(SetupView::Step step);
std::optional<SetupView::Step> stepNamed(std::string_view name);
// A step's title; the media step's depends on the apps installed now.
std::string stepTitle(SetupView::Step step, const Workspace& workspace);
// The steps this Mac shows: the media step with a player or slide app, the sound step on macOS
// 14.2 or later, the claude step with a ".claude" in the home folder; never screens.
std::vector<SetupView::Step> setupSteps(const Platform& platform);
// The step "setup.resume" names, removing it in every case.
std::optional<SetupView::Step> takeResumeStep(UserDefaults& defaults);
// The display names of the installed apps among these bundle identifiers, ".app" removed, joined with ", ".
std::string appNames(const std::vector<std::string>& bundleIDs, const Workspace& workspace);
// The media page's description for the apps installed now.
std::string mediaDescription(const Workspace& workspace);

}  // namespace zidaz
