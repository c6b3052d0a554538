#include "app/setup_window.h"

#include "platform/application.h"
#include "platform/panels.h"
#include "platform/platform.h"
#include "platform/user_defaults.h"
#include "zidaz/trust/pairing_desk.h"

namespace zidaz {

void bringSetupForward(Platform& platform) {
  if (!platform.panels.isWindowVisible(SetupWindow::kWindowID)) return;
  platform.application.activate();
  platform.panels.frontWindow(SetupWindow::kWindowID);
}

SetupWindow::SetupWindow(SetupView::Context context, std::function<std::string()> pairingLink)
    : context_(std::move(context)), pairingLink_(std::move(pairingLink)) {}

SetupWindow::~SetupWindow() = default;

bool SetupWindow::isVisible() const {
  return view_ && context_.platform.panels.isWindowVisible(kWindowID);
}

void SetupWindow::show(SetupView::Step step, bool cameBack) {
  startStep_ = step;
  cameBack_ = cameBack;
  if (view_) {
    // Without its closer: "setup.step" stays and the policy stays regular, as the new window follows at once.
    context_.platform.panels.closeWindow(kWindowID, false);
    view_->disappeared();
    view_.reset();
  }
  present();
}

void SetupWindow::present() {
  Platform& platform = context_.platform;
  std::weak_ptr<int> alive = alive_;
  if (!view_) {
    // Finishing marks the setup done even when the window object has gone.
    auto finish = [alive, this, &platform] {
      platform.defaults.set("setup.done", true);
      if (alive.expired()) return;
      context_.desk.setupIsShowing = false;
      platform.panels.closeWindow(kWindowID, true);
    };
    view_ = std::make_unique<SetupView>(context_, pairingLink_, finish, setupSteps(platform), cameBack_, startStep_);
    view_->onChange = [this] { redraw(); };
    view_->bringForward = [&platform] { bringSetupForward(platform); };
    platform.panels.openWindow(kWindowID, SetupView::kWidth, SetupView::kHeight, view_->body().toJSON(),
                               {.onPress =
                                    [alive, this](const std::string& action) {
                                      if (!alive.expired() && view_) view_->perform(action);
                                    },
                                .onClose =
                                    [alive, this] {
                                      if (!alive.expired()) closed();
                                    }});
  }
  context_.desk.setupWindow = PairingDesk::SetupWindow{
      [&platform] { return platform.panels.isWindowVisible(kWindowID); },
      [&platform] { platform.panels.frontWindow(kWindowID); }};
  platform.application.setRegularPolicy();
  platform.application.activate();
  view_->appeared();
  platform.panels.setWindowContent(kWindowID, view_->body().toJSON());
  platform.panels.frontWindow(kWindowID);
  cameBack_ = false;
  startStep_ = SetupView::Step::welcome;
}

void SetupWindow::frontOrResume() {
  Platform& platform = context_.platform;
  if (isVisible()) {
    platform.application.activate();
    platform.panels.frontWindow(kWindowID);
    return;
  }
  auto name = platform.defaults.string("setup.step");
  show(name ? stepNamed(*name).value_or(SetupView::Step::welcome) : SetupView::Step::welcome, false);
}

void SetupWindow::closed() {
  Platform& platform = context_.platform;
  platform.defaults.remove("setup.step");
  context_.desk.setupIsShowing = false;
  platform.application.setAccessoryPolicy();
  if (view_) view_->disappeared();
}

void SetupWindow::redraw() {
  // A window off screen is drawn again when it comes back.
  if (!isVisible()) return;
  context_.platform.panels.setWindowContent(kWindowID, view_->body().toJSON());
}

}  // namespace zidaz
