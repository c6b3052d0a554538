#include "app/app_delegate.h"

#include "app/bitmap.h"
#include "app/update_check.h"
#include "base/notification_center.h"
#include "claude/claude_hook.h"
#include "controls/power.h"
#include "controls/soft_volume.h"
#include "health/health_history.h"
#include "platform/accessibility.h"
#include "platform/status_bar.h"
#include "platform/user_defaults.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <algorithm>

namespace zidaz {

namespace {

// The status item's template image at two pixels per point, as the status bar takes it.
Image statusIcon() {
  const Bitmap bitmap = menuBarIcon(2);
  Image image{bitmap.width(), bitmap.height(), {}};
  image.pixels.reserve(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const Bitmap::Pixel p = bitmap.pixel(x, y);
      auto premultiplied = [&](int channel) { return static_cast<uint32_t>(channel * p.alpha / 255); };
      image.pixels.push_back(static_cast<uint32_t>(p.alpha) << 24 | premultiplied(p.red) << 16 |
                             premultiplied(p.green) << 8 | premultiplied(p.blue));
    }
  return image;
}

}  // namespace

AppDelegate::AppDelegate(Dispatcher& dispatcher, Parts parts)
    : dispatcher_(dispatcher),
      parts_(std::move(parts)),
      consentQueue_(dispatcher.makeConcurrentQueue("yorn.zidaz.consent")),
      menu_(parts_.zidaz, parts_.input, *consentQueue_, parts_.updates),
      mover_(parts_.zidaz.platform(), dispatcher.clock(), parts_.runFor),
      setupOpening_(dispatcher.main()) {
  menu_.setSetupItems({.showSetup = [this] { showSetup(); },
                       .showPairing = [this] { showPairing(); },
                       .isShowing = [this] { return setup_ && setup_->isVisible(); }});
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
  Zidaz& zidaz = parts_.zidaz;
  Platform& platform = zidaz.platform();
  // 1. A copy that must move stops here: it is being moved and relaunched, or quits.
  if (!mover_.offerMoveToApplications()) return;
  // 2. A speaker turned down in software stays down across launches, when the permission is there.
  parts_.softVolume.recoverAtLaunch();
  // 3. The status item and its menu, refreshed at each opening; the status line follows the agent.
  platform.statusBar.makeItem(statusIcon(), {.willOpen = [this] { menu_.menuWillOpen(); },
                                             .items = [this] { return menu_.items(); }});
  zidaz.onStatus = [this](const std::string& text) { showStatus(text); };
  // 4. The hook script with the current port and token, rewritten at every launch.
  const std::string& token = zidaz.config().ensureHookToken(platform.supportFolder());
  zidaz.prompts().hook().writeScript(zidaz.config().port, token);
  // 5. Keep-awake applies its mode now and every 20 s; the health history loads and samples.
  parts_.power.start();
  parts_.history.start();
  // 6. From here on the agent listens, announces itself and restarts itself as needed.
  zidaz.start();
  zidaz.watchNetwork();
  // 7. The menu's update item follows the pending release; the automatic checks start (with a feed).
  if (parts_.updates) {
    std::weak_ptr<int> held = alive_;
    parts_.updates->onPendingChange = [this, held](const std::optional<Updates::Release>& release) {
      if (held.expired()) return;
      menu_.pendingReleaseChanged(release ? std::optional(release->version) : std::nullopt);
    };
    parts_.updates->startAutomaticChecks();
  }
  // Login and observers.
  platform.defaults.remove("screens.shown");
  restoreOpenAtLogin(platform);
  std::weak_ptr<int> alive = alive_;
  parts_.notifications.addObserver(kShowSetupStepNotification, [this, alive](const std::string& object) {
    dispatcher_.main().async([this, alive, object] {
      if (alive.expired()) return;
      // A step this Mac does not show, or no step at all, is ignored.
      auto step = stepNamed(object);
      if (!step) return;
      const auto steps = setupSteps(parts_.zidaz.platform());
      if (std::find(steps.begin(), steps.end(), *step) == steps.end()) return;
      setup().show(*step, false);
    });
  });
  parts_.notifications.addObserver(kAskForClaudeHook, [this, alive](const std::string&) {
    // Posted from any thread; the question is asked on main.
    dispatcher_.main().async([this, alive] {
      if (alive.expired() || parts_.zidaz.prompts().hook().isInstalled()) return;
      menu_.toggleHook();
    });
  });
  // 8. The setup window, decided now and opened 0.6 s later.
  openSetupLater();
  // 9. The Accessibility request, when asked for on the command line and not yet trusted.
  const auto& arguments = parts_.arguments;
  if (std::find(arguments.begin(), arguments.end(), "--ask-permission") != arguments.end() &&
      !platform.accessibility.isTrusted())
    platform.accessibility.prompt();
}

void AppDelegate::openSetupLater() {
  UserDefaults& defaults = parts_.zidaz.platform().defaults;
  std::optional<SetupView::Step> start = takeResumeStep(defaults);
  if (!start) {
    auto name = defaults.string("setup.step");
    if (name) start = stepNamed(*name);
  }
  constexpr double kDelay = 0.6;
  if (start) {
    const auto steps = setupSteps(parts_.zidaz.platform());
    const SetupView::Step step =
        std::find(steps.begin(), steps.end(), *start) == steps.end() ? SetupView::Step::welcome : *start;
    setupOpening_.start(kDelay, [this, step] { setup().show(step, true); });
  } else if (defaults.boolean("setup.done") == true) {
    if (defaults.boolean("cleanup.answered") != true)
      setupOpening_.start(kDelay, [this] { setup().show(SetupView::Step::cleanup, false); });
  } else {
    setupOpening_.start(kDelay, [this] { setup().present(); });
  }
}

SetupWindow& AppDelegate::setup() {
  if (!setup_) {
    Zidaz& zidaz = parts_.zidaz;
    std::weak_ptr<int> alive = alive_;
    setup_ = std::make_unique<SetupWindow>(
        SetupView::Context{.platform = zidaz.platform(),
                           .dispatcher = dispatcher_,
                           .work = zidaz.background(),
                           .desk = parts_.desk,
                           .hook = zidaz.prompts().hook(),
                           .input = parts_.input,
                           .resetAccessibility = parts_.resetAccessibility},
        [this, alive] { return alive.expired() ? std::string("zaduzore://pair") : parts_.zidaz.pairingLink(); });
  }
  return *setup_;
}

bool AppDelegate::applicationShouldHandleReopen() {
  if (setup().isVisible()) setup().frontOrResume();
  return true;
}

void AppDelegate::showSetup() {
  if (setup().isVisible()) setup().frontOrResume();
  else setup().present();
}

void AppDelegate::showPairing() { setup().show(SetupView::Step::pair, false); }

void AppDelegate::showStatus(const std::string& text) {
  menu_.showStatus(text);
  if (parts_.onStatus) parts_.onStatus(text);
}

}  // namespace zidaz
