#include "app/update_window.h"

#include "platform/application.h"
#include "platform/platform.h"
#include "platform/user_defaults.h"
#include "ui/look.h"

namespace zidaz {

namespace {

using Kind = UpdateState::Kind;

View header(std::string title, std::string words) {
  return vstack(6, {text(std::move(title))
                        .styled({.size = 20, .weight = FontWeight::bold, .design = FontDesign::rounded})
                        .aligned(TextAlignment::center),
                    text(std::move(words))
                        .styled({.style = TextStyle::callout})
                        .colored(Palette::mutedInk)
                        .aligned(TextAlignment::center)});
}

View notesBox(const std::string& notes) {
  return text(notes)
      .styled({.style = TextStyle::callout})
      .aligned(TextAlignment::leading)
      .frameFilling(true, false)
      .padding(14)
      .background(roundedRectangle(14, Palette::paleFill));
}

View lookButton(const char* title, LookButton::Kind kind, const char* action, const char* key = "",
                bool small = false) {
  return button(title, {.kind = kind, .small = small}, action, key);
}

}  // namespace

View updateView(const UpdateState& state, const std::string& current) {
  std::vector<View> rows;
  rows.push_back(appMarkView().frame(72, 72));
  const std::string version = state.release ? state.release->version : std::string();
  switch (state.kind) {
    case Kind::ready: {
      const std::string stay = "Installing takes a few seconds; your pairing, settings and permissions stay.";
      rows.push_back(header("Vantrel Zidaz " + version + " is ready",
                            current.empty() ? stay : "You have version " + current + ". " + stay));
      if (state.release && !state.release->notes.empty()) rows.push_back(notesBox(state.release->notes));
      rows.push_back(hstack(10, {lookButton("Later", LookButton::Kind::normal, UpdateActions::kLater, "escape"),
                                 lookButton("Install and Reopen", LookButton::Kind::main, UpdateActions::kInstall,
                                            "return")}));
      rows.push_back(lookButton("Skip This Version", LookButton::Kind::quiet, UpdateActions::kSkip, "", true));
      break;
    }
    case Kind::installing:
      rows.push_back(header("Installing " + version,
                            "Downloading from Vantrel\u2019s website and checking its signature. Vantrel Zidaz "
                            "reopens by itself."));
      rows.push_back(spinner());
      break;
    case Kind::needsNewerMac: {
      const std::string minimum = state.release ? state.release->minimumSystem.value_or("") : std::string();
      rows.push_back(header("Vantrel Zidaz " + version + " needs a newer macOS",
                            "It runs on macOS " + minimum + " or later. This version keeps working as it is."));
      rows.push_back(lookButton("OK", LookButton::Kind::main, UpdateActions::kOK, "return"));
      break;
    }
    case Kind::failed: {
      rows.push_back(header("Could not update", state.text));
      std::vector<View> buttons{lookButton("Close", LookButton::Kind::normal, UpdateActions::kClose, "escape")};
      if (state.release)
        buttons.push_back(lookButton("Try Again", LookButton::Kind::main, UpdateActions::kTryAgain, "return"));
      rows.push_back(hstack(10, std::move(buttons)));
      break;
    }
    case Kind::checking:
      rows.push_back(header("Checking for updates", "Asking Vantrel\u2019s website for the newest version."));
      rows.push_back(spinner());
      break;
    case Kind::upToDate:
      rows.push_back(header("Vantrel Zidaz is up to date", current.empty()
                                                               ? "You have the newest version."
                                                               : "You have version " + current + ", the newest."));
      rows.push_back(lookButton("OK", LookButton::Kind::main, UpdateActions::kOK, "return"));
      break;
  }
  View card = cardBackground(vstack(16, std::move(rows)).padding({28, 32, 28, 32}).frame(440, std::nullopt), 26)
                  .tagged("card");
  View window = card.padding(30).frame(500, std::nullopt).frameFilling(false, true);
  return windowLook(window);
}

UpdateModel::UpdateModel(Platform& platform, Dispatcher& dispatcher, Queue& work, UpdateInstaller& installer)
    : platform_(platform), dispatcher_(dispatcher), work_(work), installer_(installer) {}

UpdateModel::~UpdateModel() = default;

void UpdateModel::setState(UpdateState state) {
  state_ = std::move(state);
  if (onChange) onChange();
}

void UpdateModel::install(const Updates::Release& release) {
  if (!release.sha256 || !release.size) {
    setState(UpdateState::failed(kNoCheck, release));
    return;
  }
  // One install at a time: the staging copy's name depends only on the version.
  if (running_) {
    setState(UpdateState::installing(*running_));
    return;
  }
  running_ = release;
  setState(UpdateState::installing(release));
  std::weak_ptr<int> alive = alive_;
  // The work holds only the installer and the main queue, which outlive the model; the answer is dropped
  // once the model is gone.
  work_.async([this, &installer = installer_, &main = dispatcher_.main(), alive, release] {
    auto result = std::make_shared<Result<std::string>>(installer.install(release));
    main.async([this, alive, release, result] {
      if (alive.expired()) return;
      running_.reset();
      if (result->ok()) {
        // The window stays as it is until the process ends.
        platform_.application.relaunch(result->value());
        platform_.application.terminate();
        return;
      }
      setState(UpdateState::failed(result->error(), release));
    });
  });
}

UpdateWindow::UpdateWindow(Platform& platform, WindowPresenter& presenter, UpdateModel& model)
    : platform_(platform), presenter_(presenter), model_(model) {
  model_.onChange = [this] {
    if (open_) present();
  };
}

void UpdateWindow::show(UpdateState state) {
  open_ = true;
  model_.setState(std::move(state));
  platform_.application.activate();
}

void UpdateWindow::close() {
  if (!open_) return;
  open_ = false;
  presenter_.close(kID);
}

void UpdateWindow::present() {
  presenter_.present(kID, kSize, updateView(model_.state(), Updates::currentVersion(platform_.application)),
                     [this](const std::string& action) { press(action); });
}

void UpdateWindow::press(const std::string& action) {
  const UpdateState state = model_.state();
  if (action == UpdateActions::kLater || action == UpdateActions::kOK || action == UpdateActions::kClose) {
    close();
  } else if (action == UpdateActions::kInstall && state.kind == UpdateState::Kind::ready && state.release) {
    model_.install(*state.release);
  } else if (action == UpdateActions::kTryAgain && state.kind == UpdateState::Kind::failed && state.release) {
    model_.install(*state.release);
  } else if (action == UpdateActions::kSkip && state.kind == UpdateState::Kind::ready && state.release) {
    platform_.defaults.set(kSkippedKey, state.release->version);
    close();
  }
}

}  // namespace zidaz
