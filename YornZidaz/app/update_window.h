#pragma once

// The update window: what a check or an install has come to, as a page of the
// view vocabulary (UpdateView), the model that holds that state and starts the
// install (UpdateModel), and the owner that shows and closes it (UpdateWindow).
// Main thread, but for the install itself, which runs on the work queue.

#include "app/update_installer.h"
#include "app/updates.h"
#include "app/window_presenter.h"
#include "base/dispatch.h"
#include "ui/view.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zidaz {

struct Platform;

struct UpdateState {
  enum class Kind { ready, installing, needsNewerMac, failed, checking, upToDate };
  Kind kind = Kind::checking;
  // ready, installing, needsNewerMac; failed when the failure can be tried again.
  std::optional<Updates::Release> release;
  // failed: the sentence for the user.
  std::string text;

  static UpdateState ready(Updates::Release release) { return {Kind::ready, std::move(release), {}}; }
  static UpdateState installing(Updates::Release release) { return {Kind::installing, std::move(release), {}}; }
  static UpdateState needsNewerMac(Updates::Release release) { return {Kind::needsNewerMac, std::move(release), {}}; }
  static UpdateState failed(std::string text, std::optional<Updates::Release> release) {
    return {Kind::failed, std::move(release), std::move(text)};
  }
  static UpdateState checking() { return {}; }
  static UpdateState upToDate() { return {Kind::upToDate, std::nullopt, {}}; }

  bool operator==(const UpdateState&) const = default;
};

// The button actions of the page.
struct UpdateActions {
  static constexpr char kLater[] = "later";
  static constexpr char kInstall[] = "install";
  static constexpr char kSkip[] = "skip";
  static constexpr char kOK[] = "ok";
  static constexpr char kClose[] = "close";
  static constexpr char kTryAgain[] = "tryAgain";
};

// The window's content in a state, for a running copy of `currentVersion`: 500 points wide.
View updateView(const UpdateState& state, const std::string& currentVersion);

class UpdateModel {
 public:
  static constexpr char kNoCheck[] =
      "Vantrel\u2019s website did not say how to check this version, so it was not installed. Try again later.";

  // The install runs on `work`; its result comes back on main.
  UpdateModel(Platform& platform, Dispatcher& dispatcher, Queue& work, UpdateInstaller& installer);
  ~UpdateModel();
  UpdateModel(const UpdateModel&) = delete;
  UpdateModel& operator=(const UpdateModel&) = delete;

  const UpdateState& state() const { return state_; }
  void setState(UpdateState state);
  // Called after every change of the state.
  std::function<void()> onChange;

  // Refuses a release without a checksum or size; otherwise installs it, then relaunches the app and
  // terminates, or shows why not. While one install runs another starts nothing: the state shows the
  // running one.
  void install(const Updates::Release& release);
  bool isInstalling() const { return running_.has_value(); }

 private:
  Platform& platform_;
  Dispatcher& dispatcher_;
  Queue& work_;
  UpdateInstaller& installer_;
  UpdateState state_;
  std::optional<Updates::Release> running_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class UpdateWindow {
 public:
  static constexpr char kID[] = "update";
  static constexpr Size kSize{500, 440};
  static constexpr char kSkippedKey[] = "updates.skipped";

  UpdateWindow(Platform& platform, WindowPresenter& presenter, UpdateModel& model);

  // Sets the state (the open window switches at once) and brings the window forward.
  void show(UpdateState state);
  // The window goes; the state stays, and an install under way goes on.
  void close();
  bool isOpen() const { return open_; }
  UpdateModel& model() { return model_; }
  // A press of the page's button with that action id.
  void press(const std::string& action);

 private:
  void present();

  Platform& platform_;
  WindowPresenter& presenter_;
  UpdateModel& model_;
  bool open_ = false;
};

}  // namespace zidaz
