#include "app/setup_view.h"

#include "app/install_location.h"
#include "app/status_menu.h"
#include "claude/claude_hook.h"
#include "cleanup/disk_access.h"
#include "controls/media_permission.h"
#include "controls/presentation_notes.h"
#include "http/url_query.h"
#include "platform/accessibility.h"
#include "platform/apple_events.h"
#include "platform/host_names.h"
#include "platform/pasteboard.h"
#include "platform/platform.h"
#include "platform/privacy.h"
#include "platform/system_version.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"
#include "ui/look.h"
#include "ui/qr_image.h"
#include "zidaz/input/input_performer.h"
#include "zidaz/mac_restart.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/trust/pairing_views.h"

#include <algorithm>
#include <array>
#include <filesystem>

namespace zidaz {

using Step = SetupView::Step;
using Progress = SetupView::Progress;

namespace {

constexpr std::array<std::pair<Step, std::string_view>, 13> kStepNames{{
    {Step::welcome, "welcome"},
    {Step::getApp, "getApp"},
    {Step::control, "control"},
    {Step::input, "input"},
    {Step::cleanup, "cleanup"},
    {Step::media, "media"},
    {Step::sound, "sound"},
    {Step::screens, "screens"},
    {Step::claude, "claude"},
    {Step::restart, "restart"},
    {Step::login, "login"},
    {Step::pair, "pair"},
    {Step::done, "done"},
}};

constexpr char kAccessibilityPane[] = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
constexpr char kAudioCapturePane[] = "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture";
constexpr char kAutomationPane[] = "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";

constexpr char kStepKey[] = "setup.step";
constexpr char kResumeKey[] = "setup.resume";

bool isPresenter(const std::string& bundleID) {
  return std::any_of(std::begin(presentationApps), std::end(presentationApps),
                     [&](const PresentationApp& app) { return bundleID == app.bundleID; });
}

// A text wrapped onto as many lines as it needs, lines centred.
View centred(std::string words, Font font, std::optional<Color> color = std::nullopt) {
  View node = text(std::move(words)).styled(font).aligned(TextAlignment::center);
  if (color) node = node.colored(*color);
  return node;
}

View capsule(Fill fill) { return roundedRectangle(1000, std::move(fill)); }

View buttonView(const SetupView::Button& b) { return button(b.label, b.look, b.action, b.key); }

View statusIcon(Progress progress, double size) {
  switch (progress) {
    case Progress::off: return symbolImage("circle.dashed", {.size = size}, Palette::mutedInk);
    case Progress::waiting: return spinner().frame(22, std::nullopt);
    case Progress::done: return symbolImage("checkmark.circle.fill", {.size = size}, Palette::good);
  }
  return spacer();
}

// The system orange.
constexpr Color kOrange = Color::rgb8(255, 149, 0);

}  // namespace

// Steps.

std::string_view stepName(Step step) {
  for (const auto& [value, name] : kStepNames)
    if (value == step) return name;
  return "welcome";
}

std::optional<Step> stepNamed(std::string_view name) {
  for (const auto& [value, known] : kStepNames)
    if (known == name) return value;
  return std::nullopt;
}

std::string stepTitle(Step step, const Workspace& workspace) {
  switch (step) {
    case Step::welcome: return "Welcome";
    case Step::getApp: return "Get the app";
    case Step::control: return "Keyboard and window control";
    case Step::input: return "Trackpad and typing";
    case Step::cleanup: return "Mac cleanup";
    case Step::media: {
      const auto apps = installedMediaApps(workspace);
      return std::any_of(apps.begin(), apps.end(), isPresenter) ? "Players and slide notes" : "Skip in Music and videos";
    }
    case Step::sound: return "Quieter speakers";
    case Step::screens: return "Pictures of your screens";
    case Step::claude: return "Claude Code questions";
    case Step::restart: return "Restart from the iPad/iPhone";
    case Step::login: return "Open at login";
    case Step::pair: return "Pair your iPad/iPhone";
    case Step::done: return "Done";
  }
  return "";
}

std::vector<Step> setupSteps(const Platform& platform) {
  std::vector<Step> steps{Step::welcome, Step::getApp, Step::control, Step::input, Step::cleanup};
  if (!installedMediaApps(platform.workspace).empty()) steps.push_back(Step::media);
  const auto version = platform.systemVersion.version();
  if (version && version->isAtLeast(14, 2)) steps.push_back(Step::sound);
  std::error_code ignored;
  if (std::filesystem::symlink_status(platform.home / ".claude", ignored).type() != std::filesystem::file_type::not_found &&
      !ignored)
    steps.push_back(Step::claude);
  for (Step step : {Step::restart, Step::login, Step::pair, Step::done}) steps.push_back(step);
  return steps;
}

std::optional<Step> takeResumeStep(UserDefaults& defaults) {
  auto name = defaults.string(kResumeKey);
  defaults.remove(kResumeKey);
  return name ? stepNamed(*name) : std::nullopt;
}

std::string appNames(const std::vector<std::string>& bundleIDs, const Workspace& workspace) {
  std::string names;
  for (const auto& bundleID : bundleIDs) {
    auto url = workspace.applicationURL(bundleID);
    if (!url) continue;
    std::string path = url->rfind("file://", 0) == 0 ? url->substr(7) : *url;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string name = std::filesystem::path(percentDecoded(path).value_or(path)).filename().string();
    for (size_t at; (at = name.find(".app")) != std::string::npos;) name.erase(at, 4);
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

std::string mediaDescription(const Workspace& workspace) {
  std::vector<std::string> players, presenters;
  for (const auto& app : installedMediaApps(workspace)) (isPresenter(app) ? presenters : players).push_back(app);
  std::string description;
  if (auto names = appNames(players, workspace); !names.empty())
    description += "The 10-second skip buttons on your iPad/iPhone work in any player. In " + names +
                   " they go through the app itself. ";
  if (auto names = appNames(presenters, workspace); !names.empty())
    description += "The Presenter slide shows your speaker notes and the next slide from " + names +
                   " while a slideshow runs. ";
  return description +
         "macOS asks once for each app. Any that are closed open hidden for a moment so macOS can ask, then close again.";
}

// The view.

SetupView::SetupView(Context context, std::function<std::string()> pairingLink, std::function<void()> finish,
                     std::vector<Step> steps, bool cameBack, Step start)
    : context_(std::move(context)),
      pairingLink_(std::move(pairingLink)),
      finish_(std::move(finish)),
      steps_(std::move(steps)),
      cameBack_(cameBack),
      checks_(std::make_unique<SetupChecks>(context_.platform, context_.hook, context_.dispatcher.main())),
      step_(start) {
  lastControl_ = checks_->control;
  lastRestartReady_ = checks_->restartReady;
  checks_->onRefresh = [this] { checksRefreshed(); };
  // The desk keeps its observers for its life; this one does nothing once the view has gone.
  std::weak_ptr<int> alive = alive_;
  context_.desk.addObserver([this, alive] {
    if (!alive.expired()) changed();
  });
}

SetupView::~SetupView() = default;

void SetupView::changed() {
  if (onChange) onChange();
}

void SetupView::refresh() { checks_->refresh(); }

void SetupView::checksRefreshed() {
  // The user granted the permission in System Settings or a system prompt: the assistant comes back in front.
  const bool control = checks_->control, restartReady = checks_->restartReady;
  const bool cameForControl = control && !lastControl_ && step_ == Step::control;
  const bool cameForRestart = restartReady && !lastRestartReady_ && step_ == Step::restart;
  lastControl_ = control;
  lastRestartReady_ = restartReady;
  if ((cameForControl || cameForRestart) && bringForward) bringForward();
  changed();
}

void SetupView::appeared() {
  context_.platform.defaults.set(kStepKey, std::string(stepName(step_)));
  // The pair page on screen: a pairing request shows here rather than in the floating panel.
  if (step_ == Step::pair) context_.desk.setupIsShowing = true;
}

void SetupView::disappeared() { context_.desk.setupIsShowing = false; }

size_t SetupView::index(Step step) const {
  auto it = std::find(steps_.begin(), steps_.end(), step);
  return it == steps_.end() ? 0 : static_cast<size_t>(it - steps_.begin());
}

std::optional<Progress> SetupView::progress(Step step) const {
  const SetupChecks& c = *checks_;
  auto rule = [](bool done, bool waiting) { return done ? Progress::done : waiting ? Progress::waiting : Progress::off; };
  switch (step) {
    case Step::control: return rule(c.control, askedControl_);
    case Step::input: return rule(c.input, false);
    case Step::cleanup: return rule(c.cleanup, askingCleanup_);
    case Step::media: return rule(c.media, askingMedia_);
    case Step::sound: return rule(c.sound, askingSound_);
    case Step::claude: return rule(c.claude, false);
    case Step::restart: return !c.restart ? Progress::off : c.restartReady ? Progress::done : Progress::waiting;
    case Step::login: return rule(c.login, false);
    case Step::welcome:
    case Step::getApp:
    case Step::screens:
    case Step::pair:
    case Step::done: return std::nullopt;
  }
  return std::nullopt;
}

void SetupView::moveTo(Step step) {
  problem_.reset();
  step_ = step;
  rememberStep(step);
  changed();
}

void SetupView::next() {
  const size_t i = index(step_);
  if (i + 1 < steps_.size()) moveTo(steps_[i + 1]);
}

void SetupView::back() {
  const size_t i = index(step_);
  if (i > 0) moveTo(steps_[i - 1]);
}

void SetupView::goTo(Step step) { moveTo(step); }

void SetupView::rememberStep(Step step) {
  UserDefaults& defaults = context_.platform.defaults;
  context_.desk.setupIsShowing = step == Step::pair;
  defaults.set(kStepKey, std::string(stepName(step)));
  const size_t i = index(step);
  // Moving past a step counts as its answer, "Not Now" too; nothing here sets either back.
  auto passed = [&](Step earlier) {
    auto it = std::find(steps_.begin(), steps_.end(), earlier);
    return it != steps_.end() && static_cast<size_t>(it - steps_.begin()) < i;
  };
  if (passed(Step::cleanup)) defaults.set("cleanup.answered", true);
  if (passed(Step::media)) defaults.set(kMediaAnsweredKey, true);
}

// Actions.

bool SetupView::perform(const std::string& action) {
  static const std::vector<std::pair<std::string_view, void (SetupView::*)()>> kActions = {
      {"next", &SetupView::next},
      {"back", &SetupView::back},
      {"control.allow", &SetupView::askControl},
      {"input.off", &SetupView::turnInputOff},
      {"cleanup.allow", &SetupView::askCleanup},
      {"cleanup.off", &SetupView::turnCleanupOff},
      {"media.allow", &SetupView::askMedia},
      {"sound.allow", &SetupView::askSound},
      {"restart.on", &SetupView::allowRestart},
  };
  for (const auto& [id, method] : kActions)
    if (action == id) {
      (this->*method)();
      return true;
    }
  if (action == "finish") {
    if (finish_) finish_();
  } else if (action == "cameBack.ok") {
    cameBack_ = false;
    changed();
  } else if (action == "control.openSettings") {
    openSettings(kAccessibilityPane);
  } else if (action == "sound.openSettings") {
    openSettings(kAudioCapturePane);
  } else if (action == "restart.openSettings") {
    openSettings(kAutomationPane);
  } else if (action == "control.askAgain") {
    if (context_.resetAccessibility) context_.resetAccessibility();
  } else if (action == "input.on") {
    setFlag("input.allowed", true);
  } else if (action == "restart.off") {
    setFlag("restart.allowed", false);
  } else if (action == "claude.on" || action == "claude.off") {
    changeHook(action == "claude.on");
  } else if (action == "login.on" || action == "login.off") {
    setLogin(action == "login.on");
  } else if (action == "getApp.open") {
    context_.platform.workspace.openURL(kCompanionAppStoreURL);
  } else if (action == "getApp.copy") {
    context_.platform.pasteboard.clearContents();
    context_.platform.pasteboard.setString(kCompanionAppStoreURL, false);
  } else if (action == "pair.showCode") {
    showCode_ = !showCode_;
    changed();
  } else if (action == kApproveAction) {
    context_.desk.approve();
  } else if (action == kDenyAction) {
    context_.desk.deny();
  } else if (action.rfind("goTo.", 0) == 0) {
    auto step = stepNamed(std::string_view(action).substr(5));
    if (!step) return false;
    goTo(*step);
  } else {
    return false;
  }
  return true;
}

void SetupView::inBackground(std::function<void()> blocking, std::function<void()> done) {
  std::weak_ptr<int> alive = alive_;
  Queue& main = context_.dispatcher.main();
  context_.work.async([alive, &main, blocking = std::move(blocking), done = std::move(done)] {
    blocking();
    main.async([alive, done] {
      if (!alive.expired()) done();
    });
  });
}

void SetupView::askControl() {
  context_.platform.accessibility.prompt();
  askedControl_ = true;
  changed();
}

void SetupView::openSettings(const std::string& url) { context_.platform.workspace.openURL(url); }

void SetupView::setFlag(const char* key, bool value) {
  context_.platform.defaults.set(key, value);
  refresh();
}

void SetupView::turnInputOff() {
  context_.platform.defaults.set("input.allowed", false);
  // A mouse button the device holds down is let go.
  context_.input.releaseHeldButton();
  refresh();
}

void SetupView::askCleanup() {
  askingCleanup_ = true;
  changed();
  Platform& platform = context_.platform;
  const Clock& clock = context_.dispatcher.clock();
  inBackground([&platform, &clock] { DiskAccess(platform, clock).requestCleanupAccess(); },
               [this] {
                 askingCleanup_ = false;
                 refresh();
                 if (bringForward) bringForward();
               });
}

void SetupView::turnCleanupOff() {
  DiskAccess::saveCleanupFolders(context_.platform.defaults, {});
  refresh();
}

void SetupView::askMedia() {
  askingMedia_ = true;
  changed();
  Platform& platform = context_.platform;
  Dispatcher& dispatcher = context_.dispatcher;
  inBackground([&platform, &dispatcher] { askMediaPermission(platform, dispatcher); },
               [this] {
                 askingMedia_ = false;
                 refresh();
                 if (bringForward) bringForward();
               });
}

void SetupView::askSound() {
  askingSound_ = true;
  changed();
  std::weak_ptr<int> alive = alive_;
  Queue& main = context_.dispatcher.main();
  auto answered = [alive, &main, this] {
    main.async([alive, this] {
      if (alive.expired()) return;
      askingSound_ = false;
      refresh();
      if (bringForward) bringForward();
    });
  };
  // The answer comes on a thread of the system's choosing; whether it was granted shows in the checks.
  if (!context_.platform.privacy.requestAudioCapture([answered](bool) { answered(); })) answered();
}

void SetupView::changeHook(bool install) {
  auto outcome = install ? context_.hook.install() : context_.hook.remove();
  if (!outcome) problem_ = outcome.error();
  refresh();
}

void SetupView::allowRestart() {
  context_.platform.defaults.set("restart.allowed", true);
  refresh();
  AppleEvents& events = context_.platform.appleEvents;
  // The consent question blocks while macOS asks; "refused" and "ready" ask nothing.
  inBackground(
      [&events] {
        if (restartPermissionState(events) == "asks") events.askToAutomate(kLoginWindow, "aevt", "rest");
      },
      [this] { refresh(); });
}

void SetupView::setLogin(bool on) {
  if (auto error = setOpenAtLogin(context_.platform, on)) problem_ = *error;
  refresh();
}

// The frame.

std::string SetupView::headerLabel() const {
  return "Step " + std::to_string(index(step_) + 1) + " of " + std::to_string(steps_.size()) + ": " +
         stepTitle(step_, context_.platform.workspace);
}

Fill SetupView::capsuleFill(Step step) const {
  if (step == step_) return Palette::mainGradient();
  const bool done = step == Step::pair ? context_.desk.heardFromDevice() || context_.desk.connectedDevice().has_value()
                                       : progress(step) == Progress::done;
  if (done) return Palette::good;
  return Palette::ink.withOpacity(index(step) < index(step_) ? 0.45 : 0.18);
}

SetupView::Button SetupView::forwardButton() const {
  const Button continueButton{"Continue", {.kind = LookButton::Kind::main}, "return", "next"};
  switch (step_) {
    case Step::welcome: return {"Get Started", {.kind = LookButton::Kind::main}, "return", "next"};
    case Step::getApp: return {"I Have the App", {.kind = LookButton::Kind::main}, "return", "next"};
    case Step::pair:
      if (context_.desk.heardFromDevice() || context_.desk.connectedDevice()) return continueButton;
      return {"Skip for Now", {.kind = LookButton::Kind::normal}, "", "next"};
    case Step::done: return {"Finish", {.kind = LookButton::Kind::main}, "return", "finish"};
    default:
      if (progress(step_) == Progress::done) return continueButton;
      return {step_ == Step::control ? "Skip for Now" : "Not Now", {.kind = LookButton::Kind::normal}, "", "next"};
  }
}

std::optional<SetupView::Button> SetupView::backButton() const {
  const auto it = std::find(steps_.begin(), steps_.end(), step_);
  if (it == steps_.end() || it == steps_.begin() || step_ == Step::done) return std::nullopt;
  return Button{"Back", {.kind = LookButton::Kind::normal}, "", "back"};
}

View SetupView::header() const {
  std::vector<View> capsules;
  for (Step step : steps_)
    capsules.push_back(capsule(capsuleFill(step)).frame(step == step_ ? 28 : 8, 8).tagged("capsule-" + std::string(stepName(step))));
  return hstack(6, std::move(capsules)).tagged("header").padding(Padding{.top = 30});
}

View SetupView::cameBackBanner() const {
  View row = hstack(8, {symbolImage("arrow.clockwise.circle.fill", {.style = TextStyle::callout}, Palette::accent),
                        text("Vantrel Zidaz restarted, as macOS asked. Setup carries on where you were.")
                            .styled({.style = TextStyle::callout})
                            .colored(Palette::ink),
                        button("OK", {.kind = LookButton::Kind::quiet, .small = true}, "cameBack.ok")});
  return row.padding(Padding{8, 14, 8, 14}).background(capsule(Color::white(0.85))).tagged("banner").padding(Padding{.top = 14});
}

View SetupView::footer() const {
  std::vector<View> row;
  if (auto b = backButton()) row.push_back(buttonView(*b));
  row.push_back(spacer());
  if (problem_)
    row.push_back(text(*problem_)
                      .styled({.style = TextStyle::callout})
                      .colored(Palette::problem)
                      .limitedTo(2)
                      .frame(300, std::nullopt)
                      .padding(Padding{5, 10, 5, 10})
                      .background(capsule(Color::white(0.85)))
                      .tagged("problem"));
  row.push_back(spacer());
  row.push_back(buttonView(forwardButton()).tagged("forward"));
  return hstack(0, std::move(row)).padding(Padding{20, 28, 20, 28}).tagged("footer");
}

View SetupView::body() const {
  constexpr double kHeader = 38, kCardTop = 20, kFooter = 76, kBanner = 58;
  const double cardHeight = kHeight - kHeader - kCardTop - kFooter - (cameBack_ ? kBanner : 0);
  std::vector<View> parts{header()};
  if (cameBack_) parts.push_back(cameBackBanner());
  View content = page().padding(Padding{8, 36, 8, 36}).frame(kWidth - 48, cardHeight);
  parts.push_back(cardBackground(content, 28).tagged("card").padding(Padding{kCardTop, 24, 0, 24}));
  parts.push_back(footer());
  return windowLook(vstack(0, std::move(parts)).frame(kWidth, kHeight));
}

View SetupView::page() const {
  switch (step_) {
    case Step::welcome: return welcomePage();
    case Step::getApp: return getAppPage();
    case Step::pair: return pairPage();
    case Step::done: return donePage();
    case Step::screens: return spacer();
    default: return permissionPageView(permissionPage(step_));
  }
}

View SetupView::welcomePage() const {
  return vstack(18, {spacer(), appMarkView().frame(104, 104).tagged("mark"),
                     text("Welcome to Vantrel").styled({.size = 32, .weight = FontWeight::bold, .design = FontDesign::rounded}),
                     centred("Your iPad/iPhone becomes a control yorn for this Mac: volume and brightness, music, windows "
                             "across your screens, a trackpad and keyboard, and your Claude sessions.",
                             {.style = TextStyle::title3}, Palette::mutedInk),
                     centred("Setting up takes about a minute. If macOS asks whether Vantrel Zidaz may find devices on "
                             "your local network, choose Allow: that is how your iPad/iPhone reaches this Mac.",
                             {.style = TextStyle::callout}, Palette::mutedInk),
                     spacer()});
}

View SetupView::getAppPage() const {
  std::vector<View> rows{spacer(),
                         centred("Get Vantrel on your iPad or iPhone",
                                 {.size = 24, .weight = FontWeight::bold, .design = FontDesign::rounded}),
                         centred("This Mac app does the work; you hold the controls. Point your iPad’s or iPhone’s camera "
                                 "at this code to open Vantrel in the App Store, and install it.",
                                 {.style = TextStyle::body}, Palette::mutedInk)};
  if (auto code = qrImage(kCompanionAppStoreURL))
    rows.push_back(qrView(code)
                       .frame(168, 168)
                       .tagged("qr")
                       .padding(12)
                       .background(roundedRectangle(18, Color::white()))
                       .innerBorder(Palette::faint, 1, 18));
  rows.push_back(hstack(10, {button("Open in the App Store", {.kind = LookButton::Kind::normal, .small = true}, "getApp.open"),
                             button("Copy Link", {.kind = LookButton::Kind::quiet, .small = true}, "getApp.copy")}));
  rows.push_back(text("Free to use. Search for “Vantrel: Remote for Mac” in the App Store.")
                     .styled({.style = TextStyle::caption})
                     .colored(Palette::mutedInk));
  rows.push_back(spacer());
  return vstack(16, std::move(rows));
}

// The permission pages.

namespace {

struct PageText {
  const char* icon;
  const char* title;  // none: the media step's title
  const char* description;
  const char* settingsLink;
  const char* waitingHint;
};

PageText pageText(Step step) {
  switch (step) {
    case Step::control:
      return {"keyboard", "Keyboard and window control",
              "macOS asks before any app may press keys or move windows. Vantrel needs this for brightness and media "
              "keys, arranging windows, and the iPad/iPhone’s trackpad.",
              kAccessibilityPane,
              "Turn on Vantrel Zidaz in the list that opened in System Settings. This turns green by itself."};
    case Step::input:
      return {"hand.point.up.left", "Trackpad and typing",
              "Move the pointer, click, scroll and type on this Mac from the iPad/iPhone, with dictation.", nullptr, ""};
    case Step::cleanup:
      return {"internaldrive", "Mac cleanup",
              "Your iPad/iPhone shows what fills this Mac’s disk. To count it all, Vantrel Zidaz measures your Desktop, "
              "Documents, Downloads and Music folders and asks the Finder how full the Trash is. It only adds up sizes. It "
              "never opens your files or sends them anywhere. Other apps’ data and your Photos library are never looked at.",
              nullptr,
              "macOS asks about each folder in turn, then the Finder. Choose Allow on each. Anything you say no to is left "
              "out, and nothing asks again."};
    case Step::media:
      return {"goforward.10", nullptr, nullptr, nullptr,
              "Choose OK on each box macOS shows. A player you say no to still skips, using its keyboard keys."};
    case Step::sound:
      return {"speaker.wave.2", "Quieter speakers",
              "Some speakers, such as a monitor’s, have no volume the Mac can change. Vantrel Zidaz can still turn them "
              "down by passing the Mac’s sound through at the level you set. macOS lists this as System Audio Recording. "
              "Nothing is recorded or kept, and the microphone is never used.",
              kAudioCapturePane, "Choose Allow in the box macOS shows."};
    case Step::claude:
      return {"sparkles", "Claude Code questions",
              "Claude Code’s permission prompts and questions show on the iPad/iPhone to answer there. This adds a hook "
              "to ~/.claude/settings.json, with a backup kept beside it.",
              nullptr, ""};
    case Step::restart:
      return {"restart", "Restart from the iPad/iPhone",
              "A Restart button on the iPad/iPhone, for when the Mac has been on too long. macOS asks once whether "
              "Vantrel Zidaz may restart this Mac.",
              kAutomationPane,
              "Choose OK when macOS asks, or turn on loginwindow under Vantrel Zidaz in System Settings, Automation."};
    case Step::login:
      return {"power", "Open at login",
              "Vantrel Zidaz opens by itself when you log in, so the iPad/iPhone finds this Mac again after a restart.",
              nullptr, ""};
    default: return {"", "", "", nullptr, ""};
  }
}

// The page's button in each state: off, waiting, done (action ids; none: no button then).
struct PageButtons {
  const char* offLabel;
  const char* off;
  const char* waiting;  // always "Open Settings"
  const char* done;     // always "Turn Off"
};

PageButtons pageButtons(Step step) {
  switch (step) {
    case Step::control: return {"Allow…", "control.allow", "control.openSettings", nullptr};
    case Step::input: return {"Turn On", "input.on", nullptr, "input.off"};
    case Step::cleanup: return {"Allow…", "cleanup.allow", nullptr, "cleanup.off"};
    case Step::media: return {"Allow…", "media.allow", nullptr, nullptr};
    case Step::sound: return {"Allow…", "sound.allow", "sound.openSettings", nullptr};
    case Step::claude: return {"Turn On", "claude.on", nullptr, "claude.off"};
    case Step::restart: return {"Turn On", "restart.on", "restart.openSettings", "restart.off"};
    case Step::login: return {"Turn On", "login.on", nullptr, "login.off"};
    default: return {"", nullptr, nullptr, nullptr};
  }
}

}  // namespace

SetupView::PermissionPage SetupView::permissionPage(Step step) const {
  const PageText words = pageText(step);
  const Workspace& workspace = context_.platform.workspace;
  PermissionPage page;
  page.icon = words.icon;
  page.title = words.title ? words.title : stepTitle(step, workspace);
  page.description = words.description ? words.description : mediaDescription(workspace);
  page.progress = progress(step).value_or(Progress::off);
  if (words.settingsLink) page.settingsLink = words.settingsLink;
  page.waitingHint = words.waitingHint;
  switch (page.progress) {
    case Progress::off:
      page.firstLine = "Not turned on";
      page.secondLine = "Turn it on now, or choose Not Now and come back from the menu.";
      break;
    case Progress::waiting:
      page.firstLine = "Waiting for macOS…";
      page.secondLine = page.waitingHint;
      break;
    case Progress::done:
      page.firstLine = page.settingsLink ? "Allowed" : "On";
      page.secondLine = "Change it any time in the menu, under Your iPad/iPhone Can.";
      break;
  }
  const PageButtons buttons = pageButtons(step);
  switch (page.progress) {
    case Progress::off:
      if (buttons.off) page.button = Button{buttons.offLabel, {.kind = LookButton::Kind::main}, "return", buttons.off};
      break;
    case Progress::waiting:
      if (buttons.waiting) page.button = Button{"Open Settings", {.kind = LookButton::Kind::normal}, "", buttons.waiting};
      break;
    case Progress::done:
      if (buttons.done) page.button = Button{"Turn Off", {.kind = LookButton::Kind::quiet, .small = true}, "", buttons.done};
      break;
  }
  if (step == Step::control && askedControl_ && !checks_->control)
    page.extraRow = "Already switched on there, but still waiting here?";
  if (step == Step::cleanup) {
    if (auto note = cleanupNote(); !note.empty()) page.extraRow = note;
  }
  if (step == Step::sound && checks_->soundRefused)
    page.extraRow = "macOS has this turned off. Switch on Vantrel Zidaz in System Settings › Privacy & Security › "
                    "Screen & System Audio Recording, under System Audio Recording Only.";
  return page;
}

std::string SetupView::cleanupNote() const {
  UserDefaults& defaults = context_.platform.defaults;
  if (!checks_->cleanup) {
    if (!askingCleanup_ && defaults.boolean("cleanup.answered") == true)
      return "If you said no to every box, switch on Vantrel Zidaz in System Settings › Privacy & Security › Files and "
             "Folders first, then choose Allow… again.";
    return "";
  }
  std::vector<std::string> allowed;
  if (auto list = defaults.list("cleanup.folders"))
    for (const auto& name : *list)
      if (name.is_string()) allowed.push_back(name.get<std::string>());
  std::vector<std::string> left;
  for (const char* folder : DiskAccess::kPersonalFolders)
    if (std::find(allowed.begin(), allowed.end(), folder) == allowed.end()) left.emplace_back(folder);
  // Asked without prompting: anything but a yes leaves the Trash out.
  if (context_.platform.appleEvents.permissionToAutomate("com.apple.finder", "****", "****") != AppleEvents::kPermitted)
    left.emplace_back("the Trash");
  if (left.empty()) return "";
  std::string note = "Left out: ";
  for (size_t i = 0; i < left.size(); ++i) note += (i ? ", " : "") + left[i];
  return note + ". To add one later, switch on Vantrel Zidaz in System Settings › Privacy & Security › Files and "
                "Folders (or Automation for the Trash), then choose Turn Off and Allow… here.";
}

View SetupView::permissionPageView(const PermissionPage& page) const {
  constexpr Color kWaitingFill = kOrange.withOpacity(0.08);
  const Color fill = page.progress == Progress::waiting ? kWaitingFill
                     : page.progress == Progress::done  ? Palette::good.withOpacity(0.10)
                                                        : Palette::paleFill;
  // The lines take the card's width less the icon and the button.
  const double linesWidth = page.button ? 300 : 420;
  View lines = vstack(2,
                      {text(page.firstLine).styled({.style = TextStyle::headline}).frame(linesWidth, std::nullopt),
                       text(page.secondLine)
                           .styled({.style = TextStyle::callout})
                           .colored(Palette::mutedInk)
                           .frame(linesWidth, std::nullopt)},
                      HorizontalAlignment::leading);
  std::vector<View> card{statusIcon(page.progress, 26), lines, spacer()};
  if (page.button) card.push_back(buttonView(*page.button));
  View status = hstack(12, std::move(card)).padding(16).background(roundedRectangle(18, fill)).tagged("status");

  std::vector<View> rows{
      spacer(),
      symbolImage(page.icon, {.size = 28, .weight = FontWeight::medium}, Palette::accent)
          .frame(64, 64)
          .background(roundedRectangle(18, Palette::accent.withOpacity(0.12)))
          .tagged("icon"),
      text(page.title).styled({.size = 24, .weight = FontWeight::bold, .design = FontDesign::rounded}),
      centred(page.description, {.style = TextStyle::body}, Palette::mutedInk),
      status};
  if (page.extraRow) {
    if (step_ == Step::control)
      rows.push_back(hstack(6, {text(*page.extraRow).styled({.style = TextStyle::caption}).colored(Palette::mutedInk),
                                button("Ask Again", {.kind = LookButton::Kind::quiet, .small = true}, "control.askAgain")})
                         .tagged("extra"));
    else
      rows.push_back(centred(*page.extraRow, {.style = TextStyle::caption}, Palette::mutedInk).tagged("extra"));
  }
  rows.push_back(spacer());
  return vstack(16, std::move(rows));
}

// The pair and done pages.

std::string SetupView::macName() const {
  return context_.platform.hostNames.computerName().value_or("this Mac");
}

View SetupView::pairPage() const {
  const PairingDesk& desk = context_.desk;
  std::vector<View> content;
  if (desk.current() && desk.current()->answer == PairingDesk::Answer::waiting) {
    content.push_back(pairCodeBlock(desk.current()->device, desk.current()->code));
  } else if (desk.pairedDevice()) {
    const bool heard = desk.heardFromDevice();
    content.push_back(symbolImage(heard ? "checkmark.circle.fill" : "ipad.landscape", {.size = 52}, Palette::good));
    content.push_back(centred(heard ? "Paired with " + *desk.pairedDevice()
                                    : "Paired. Waiting for " + *desk.pairedDevice() + " to connect…",
                              {.style = TextStyle::title2, .weight = FontWeight::semibold}));
    if (!heard) content.push_back(spinner());
  } else if (desk.connectedDevice()) {
    content.push_back(symbolImage("checkmark.circle.fill", {.size = 52}, Palette::good));
    content.push_back(centred(*desk.connectedDevice() + " is connected",
                              {.style = TextStyle::title2, .weight = FontWeight::semibold}));
    content.push_back(centred("It is already paired with this Mac. To add another iPad or iPhone, open Vantrel on it and "
                              "choose this Mac.",
                              {.style = TextStyle::callout}, Palette::mutedInk));
  } else {
    content.push_back(symbolImage("ipad.landscape", {.size = 34, .weight = FontWeight::medium}, Palette::accent)
                          .frame(76, 76)
                          .background(shapeView(View::ShapeKind::circle, Palette::accent.withOpacity(0.12))));
    content.push_back(centred("Open Vantrel on your iPad/iPhone",
                              {.size = 24, .weight = FontWeight::bold, .design = FontDesign::rounded}));
    content.push_back(centred("It finds this Mac on your network by itself. Choose “" + macName() +
                                  "” there, then check the number and click Pair here.",
                              {.style = TextStyle::body}, Palette::mutedInk));
    content.push_back(hstack(8, {spinner(), text("Waiting for your iPad/iPhone")
                                                .styled({.style = TextStyle::callout})
                                                .colored(Palette::mutedInk)}));
    std::vector<View> disclosure{
        button("iPad/iPhone can’t find this Mac?", {.kind = LookButton::Kind::quiet, .small = true}, "pair.showCode")};
    if (showCode_) {
      std::vector<View> inside{centred("Both need to be on the same Wi-Fi, and Vantrel Zidaz needs to be switched on in "
                                       "this Mac’s System Settings, under Privacy & Security, Local Network. Or point the "
                                       "iPad/iPhone’s Camera at this code:",
                                       {.style = TextStyle::callout}, Palette::mutedInk)};
      if (auto code = qrImage(pairingLink_ ? pairingLink_() : std::string()))
        inside.push_back(qrView(code).frame(150, 150).tagged("pairing-qr").padding(8).background(roundedRectangle(10, Color::white())));
      disclosure.push_back(vstack(10, std::move(inside)).padding(Padding{.top = 8}));
    }
    content.push_back(vstack(0, std::move(disclosure)).frame(380, std::nullopt).tagged("disclosure"));
  }
  std::vector<View> rows{spacer()};
  for (auto& view : content) rows.push_back(std::move(view));
  rows.push_back(spacer());
  return vstack(18, std::move(rows));
}

std::optional<Progress> SetupView::summaryProgress(Step step) const {
  if (step == Step::pair)
    return context_.desk.pairedDevice() || context_.desk.connectedDevice() ? Progress::done : Progress::off;
  return progress(step);
}

std::string SetupView::summaryWord(Step step) const {
  switch (summaryProgress(step).value_or(Progress::off)) {
    case Progress::done: {
      constexpr Step kAllowedWording[] = {Step::control, Step::cleanup, Step::media, Step::sound, Step::restart};
      return std::find(std::begin(kAllowedWording), std::end(kAllowedWording), step) != std::end(kAllowedWording)
                 ? "Allowed"
                 : "On";
    }
    case Progress::waiting: return "Waiting for macOS";
    case Progress::off: return "Not now";
  }
  return "Not now";
}

View SetupView::summaryRow(Step step) const {
  const Progress status = summaryProgress(step).value_or(Progress::off);
  const std::string title = stepTitle(step, context_.platform.workspace);
  const std::string word = summaryWord(step);
  View label = hstack(10, {statusIcon(status, 17),
                           text(title).styled({.style = TextStyle::body, .weight = FontWeight::medium}),
                           spacer(),
                           text(word).styled({.style = TextStyle::callout}).colored(status == Progress::done ? Palette::good
                                                                                                               : Palette::mutedInk),
                           symbolImage("chevron.right", {.style = TextStyle::caption, .weight = FontWeight::semibold},
                                       Palette::mutedInk)})
                   .padding(Padding{9, 14, 9, 14})
                   .frameFilling(true, false);
  return plainButton(label, title + ": " + word, "goTo." + std::string(stepName(step))).tagged("row-" + std::string(stepName(step)));
}

View SetupView::donePage() const {
  std::vector<View> rows;
  for (Step step : steps_) {
    if (step != Step::pair && !progress(step)) continue;
    rows.push_back(summaryRow(step));
    if (step != Step::pair) rows.push_back(roundedRectangle(0, Palette::faint).frame(std::nullopt, 1));
  }
  View summary = vstack(0, std::move(rows)).background(roundedRectangle(16, Palette::paleFill)).tagged("summary");
  View heading = hstack(12, {symbolImage("checkmark.seal.fill", {.size = 34}, Palette::good),
                             vstack(2,
                                    {text("You’re all set").styled({.size = 24, .weight = FontWeight::bold, .design = FontDesign::rounded}),
                                     text("Vantrel Zidaz stays in the menu bar, ready for your iPad/iPhone. Click any line to "
                                          "change it.")
                                         .styled({.style = TextStyle::callout})
                                         .colored(Palette::mutedInk)
                                         .frame(400, std::nullopt)},
                                    HorizontalAlignment::leading)});
  return vstack(14, {spacer().frame(std::nullopt, 6), heading, summary, spacer().frame(std::nullopt, 6)},
                HorizontalAlignment::leading);
}

}  // namespace zidaz
