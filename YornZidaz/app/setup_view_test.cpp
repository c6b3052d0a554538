#include "app/setup_view.h"

#include "app/testing/setup_mac.h"
#include "ui/look.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

using Step = SetupView::Step;
using Progress = SetupView::Progress;
using Kind = LookButton::Kind;
using testing::runningApp;
using testing::SetupMac;

JSON workspace(std::vector<JSON> apps) { return {{"running", apps}}; }

TEST(SetupStepsTest, StepsFollowTheMac) {
  {
    SetupMac setup(JSON{{"systemVersion", "14.1"}});
    EXPECT_EQ(setupSteps(setup.mac.platform),
              (std::vector<Step>{Step::welcome, Step::getApp, Step::control, Step::input, Step::cleanup, Step::restart,
                                 Step::login, Step::pair, Step::done}));
    auto view = setup.view(Step::welcome);
    EXPECT_EQ(view->headerLabel(), "Step 1 of 9: Welcome");
  }
  SetupMac setup(JSON{{"systemVersion", "14.2"},
                      {"workspace", workspace({runningApp(10, "com.apple.iWork.Keynote", "Keynote")})}});
  std::filesystem::create_directories(setup.mac.home.path() / ".claude");
  const auto steps = setupSteps(setup.mac.platform);
  EXPECT_EQ(steps.size(), 12u);
  EXPECT_EQ(steps[5], Step::media);
  EXPECT_EQ(steps[6], Step::sound);
  EXPECT_EQ(steps[7], Step::claude);
  EXPECT_EQ(std::find(steps.begin(), steps.end(), Step::screens), steps.end());
}

TEST(SetupStepsTest, NamesAndTheResumeStep) {
  for (auto name : {"welcome", "getApp", "control", "input", "cleanup", "media", "sound", "screens", "claude", "restart",
                    "login", "pair", "done"}) {
    auto step = stepNamed(name);
    ASSERT_TRUE(step) << name;
    EXPECT_EQ(stepName(*step), name);
  }
  EXPECT_FALSE(stepNamed("Welcome"));
  EXPECT_FALSE(stepNamed(""));
  SetupMac setup;
  setup.mac.defaults.set("setup.resume", "pair");
  EXPECT_EQ(takeResumeStep(setup.mac.defaults), Step::pair);
  EXPECT_FALSE(setup.mac.defaults.value("setup.resume"));
  setup.mac.defaults.set("setup.resume", "nowhere");
  EXPECT_FALSE(takeResumeStep(setup.mac.defaults));
  EXPECT_FALSE(setup.mac.defaults.value("setup.resume")) << "removed also when it names no step";
}

TEST(SetupStepsTest, TheMediaPageNamesTheAppsInstalled) {
  const std::string closing =
      "macOS asks once for each app. Any that are closed open hidden for a moment so macOS can ask, then close again.";
  struct Case {
    const char* name;
    std::vector<JSON> apps;
    const char* title;
    std::string description;
  } cases[] = {
      {"music and keynote",
       {runningApp(10, "com.apple.iWork.Keynote", "Keynote"), runningApp(11, "com.apple.Music", "Music")},
       "Players and slide notes",
       "The 10-second skip buttons on your iPad/iPhone work in any player. In Music they go through the app itself. "
       "The Presenter slide shows your speaker notes and the next slide from Keynote while a slideshow runs. " + closing},
      {"only keynote", {runningApp(10, "com.apple.iWork.Keynote", "Keynote")}, "Players and slide notes",
       "The Presenter slide shows your speaker notes and the next slide from Keynote while a slideshow runs. " + closing},
      {"only players", {runningApp(11, "com.apple.Music", "Music"), runningApp(12, "com.spotify.client", "Spotify")},
       "Skip in Music and videos",
       "The 10-second skip buttons on your iPad/iPhone work in any player. In Music, Spotify they go through the app "
       "itself. " + closing},
  };
  for (const auto& c : cases) {
    SetupMac setup(JSON{{"workspace", workspace(c.apps)}});
    EXPECT_EQ(stepTitle(Step::media, setup.mac.workspace), c.title) << c.name;
    EXPECT_EQ(mediaDescription(setup.mac.workspace), c.description) << c.name;
    auto view = setup.view(Step::media);
    EXPECT_EQ(view->permissionPage(Step::media).title, c.title) << c.name;
  }
  SetupMac setup(JSON{{"workspace", workspace({runningApp(11, "com.apple.Music", "Music")})}});
  EXPECT_EQ(appNames({"com.apple.TV", "com.apple.Music", "com.example.Gone"}, setup.mac.workspace), "Music")
      << "an app the workspace cannot locate is skipped";
  EXPECT_EQ(appNames({}, setup.mac.workspace), "");
}

// What a page should show for one state of its flags.
struct PageCase {
  const char* name;
  Step step;
  std::function<void(SetupChecks&)> flags;
  std::vector<std::string> presses;  // pressed before looking (asking states)
  Progress progress;
  const char* firstLine;
  std::optional<SetupView::Button> button;
  std::optional<std::string> extraRow;
};

SetupView::Button mainOff(const char* label, const char* action) { return {label, {.kind = Kind::main}, "return", action}; }
SetupView::Button openSettings(const char* action) { return {"Open Settings", {.kind = Kind::normal}, "", action}; }
SetupView::Button turnOff(const char* action) { return {"Turn Off", {.kind = Kind::quiet, .small = true}, "", action}; }

TEST(SetupPagesTest, EachPageShowsItsStateAndItsOneButton) {
  auto none = [](SetupChecks&) {};
  const char* hint = "Turn on Vantrel Zidaz in the list that opened in System Settings. This turns green by itself.";
  const PageCase cases[] = {
      {"control off", Step::control, none, {}, Progress::off, "Not turned on", mainOff("Allow…", "control.allow"), {}},
      {"control asked", Step::control, none, {"control.allow"}, Progress::waiting, "Waiting for macOS…",
       openSettings("control.openSettings"), "Already switched on there, but still waiting here?"},
      {"control trusted", Step::control, [](SetupChecks& c) { c.control = true; }, {"control.allow"}, Progress::done,
       "Allowed", {}, {}},
      {"input on", Step::input, none, {}, Progress::done, "On", turnOff("input.off"), {}},
      {"input off", Step::input, [](SetupChecks& c) { c.input = false; }, {}, Progress::off, "Not turned on",
       mainOff("Turn On", "input.on"), {}},
      {"cleanup asking", Step::cleanup, none, {"cleanup.allow"}, Progress::waiting, "Waiting for macOS…", {}, {}},
      {"media off", Step::media, none, {}, Progress::off, "Not turned on", mainOff("Allow…", "media.allow"), {}},
      {"media done", Step::media, [](SetupChecks& c) { c.media = true; }, {}, Progress::done, "On", {}, {}},
      {"sound asking", Step::sound, none, {"sound.allow"}, Progress::waiting, "Waiting for macOS…",
       openSettings("sound.openSettings"), {}},
      {"sound refused", Step::sound, [](SetupChecks& c) { c.soundRefused = true; }, {}, Progress::off, "Not turned on",
       mainOff("Allow…", "sound.allow"),
       "macOS has this turned off. Switch on Vantrel Zidaz in System Settings › Privacy & Security › Screen & System "
       "Audio Recording, under System Audio Recording Only."},
      {"sound granted", Step::sound, [](SetupChecks& c) { c.sound = true; }, {}, Progress::done, "Allowed", {}, {}},
      {"claude on", Step::claude, [](SetupChecks& c) { c.claude = true; }, {}, Progress::done, "On", turnOff("claude.off"), {}},
      {"restart off", Step::restart, none, {}, Progress::off, "Not turned on", mainOff("Turn On", "restart.on"), {}},
      {"restart waiting", Step::restart, [](SetupChecks& c) { c.restart = true; }, {}, Progress::waiting,
       "Waiting for macOS…", openSettings("restart.openSettings"), {}},
      {"restart ready", Step::restart, [](SetupChecks& c) { c.restart = c.restartReady = true; }, {}, Progress::done,
       "Allowed", turnOff("restart.off"), {}},
      {"login off", Step::login, none, {}, Progress::off, "Not turned on", mainOff("Turn On", "login.on"), {}},
      {"login on", Step::login, [](SetupChecks& c) { c.login = true; }, {}, Progress::done, "On", turnOff("login.off"), {}},
  };
  for (const auto& c : cases) {
    SetupMac setup(JSON{{"privacy", {{"audioCapture", "undetermined"}}}});
    auto view = setup.view(c.step, {Step::welcome, c.step, Step::done});
    for (const auto& press : c.presses) ASSERT_TRUE(view->perform(press)) << c.name;
    c.flags(view->checks());
    const auto page = view->permissionPage(c.step);
    EXPECT_EQ(page.progress, c.progress) << c.name;
    EXPECT_EQ(page.firstLine, c.firstLine) << c.name;
    EXPECT_EQ(page.button, c.button) << c.name;
    EXPECT_EQ(page.extraRow, c.extraRow) << c.name;
    if (c.progress == Progress::waiting && c.step == Step::control) {
      EXPECT_EQ(page.secondLine, hint);
    }
    if (c.progress == Progress::off) {
      EXPECT_EQ(page.secondLine, "Turn it on now, or choose Not Now and come back from the menu.") << c.name;
    }
    // The page's words reach the window.
    EXPECT_NE(view->body().toJSON().dump().find(page.firstLine), std::string::npos) << c.name;
  }
}

TEST(SetupPagesTest, TheCleanupNote) {
  const std::string tail = ". To add one later, switch on Vantrel Zidaz in System Settings › Privacy & Security › Files "
                           "and Folders (or Automation for the Trash), then choose Turn Off and Allow… here.";
  struct Case {
    const char* name;
    JSON folders;
    const char* finder;
    std::optional<std::string> note;
  } cases[] = {
      {"all allowed", JSON::array({"Desktop", "Documents", "Downloads", "Music"}), "granted", std::nullopt},
      {"music missing, no finder", JSON::array({"Desktop", "Documents", "Downloads"}), "refused",
       "Left out: Music, the Trash" + tail},
      {"only the trash", JSON::array({"Desktop", "Documents", "Downloads", "Music"}), "asks", "Left out: the Trash" + tail},
      {"desktop and music", JSON::array({"Documents", "Downloads"}), "granted", "Left out: Desktop, Music" + tail},
  };
  for (const auto& c : cases) {
    SetupMac setup(JSON{{"appleEvents", {{"consent", {{"com.apple.finder", c.finder}}}}}});
    setup.mac.defaults.set("cleanup.answered", true);
    setup.mac.defaults.set("cleanup.folders", c.folders);
    auto view = setup.view(Step::cleanup);
    EXPECT_EQ(view->permissionPage(Step::cleanup).extraRow, c.note) << c.name;
  }
  // Not done: the "said no to every box" note once answered, but not while asking.
  SetupMac setup;
  auto view = setup.view(Step::cleanup);
  EXPECT_FALSE(view->permissionPage(Step::cleanup).extraRow) << "not answered: no note";
  setup.mac.defaults.set("cleanup.answered", true);
  EXPECT_EQ(view->permissionPage(Step::cleanup).extraRow,
            "If you said no to every box, switch on Vantrel Zidaz in System Settings › Privacy & Security › Files and "
            "Folders first, then choose Allow… again.");
  view->perform("cleanup.allow");
  EXPECT_FALSE(view->permissionPage(Step::cleanup).extraRow);
}

TEST(SetupFrameTest, TheForwardButtonByStep) {
  SetupMac setup;
  const std::vector<Step> steps = {Step::welcome, Step::getApp, Step::control, Step::input, Step::cleanup, Step::pair, Step::done};
  struct Case {
    Step step;
    SetupView::Button button;
  } cases[] = {
      {Step::welcome, {"Get Started", {.kind = Kind::main}, "return", "next"}},
      {Step::getApp, {"I Have the App", {.kind = Kind::main}, "return", "next"}},
      {Step::control, {"Skip for Now", {.kind = Kind::normal}, "", "next"}},
      {Step::input, {"Continue", {.kind = Kind::main}, "return", "next"}},
      {Step::cleanup, {"Not Now", {.kind = Kind::normal}, "", "next"}},
      {Step::pair, {"Skip for Now", {.kind = Kind::normal}, "", "next"}},
      {Step::done, {"Finish", {.kind = Kind::main}, "return", "finish"}},
  };
  for (const auto& c : cases) {
    auto view = setup.view(c.step, steps);
    EXPECT_EQ(view->forwardButton(), c.button) << stepName(c.step);
    EXPECT_EQ(view->backButton().has_value(), c.step != Step::welcome && c.step != Step::done) << stepName(c.step);
  }
  // The pair step moves on once the device is heard from.
  auto view = setup.view(Step::pair, steps);
  setup.desk->heard("Mira’s iPad");
  EXPECT_EQ(view->forwardButton().label, "Continue");
  // A step not in the list counts as index 0: no Back, and Next goes to the second step.
  auto outside = setup.view(Step::screens, steps);
  EXPECT_FALSE(outside->backButton());
  EXPECT_EQ(outside->index(Step::screens), 0u);
  outside->next();
  EXPECT_EQ(outside->step(), Step::getApp);
}

TEST(SetupFrameTest, CapsuleFills) {
  SetupMac setup(JSON{{"accessibility", {{"trusted", true}}}});
  const std::vector<Step> steps = {Step::welcome, Step::control, Step::input, Step::cleanup, Step::pair, Step::done};
  auto view = setup.view(Step::input, steps);
  view->checks().input = false;
  EXPECT_EQ(view->capsuleFill(Step::input), Fill{Palette::mainGradient()});
  EXPECT_EQ(view->capsuleFill(Step::control), Fill{Palette::good});
  EXPECT_EQ(view->capsuleFill(Step::welcome), Fill{Palette::ink.withOpacity(0.45)});
  EXPECT_EQ(view->capsuleFill(Step::cleanup), Fill{Palette::ink.withOpacity(0.18)});
  EXPECT_EQ(view->capsuleFill(Step::pair), Fill{Palette::ink.withOpacity(0.18)});
  setup.desk->heard("Mira’s iPad");
  EXPECT_EQ(view->capsuleFill(Step::pair), Fill{Palette::good});
}

TEST(SetupNavigationTest, PassingAStepCountsAsItsAnswer) {
  SetupMac setup(JSON{{"workspace", workspace({runningApp(11, "com.apple.Music", "Music")})}});
  auto view = setup.view(Step::cleanup);
  ASSERT_EQ(view->forwardButton().label, "Not Now");
  view->perform("next");
  EXPECT_EQ(view->step(), Step::media);
  EXPECT_EQ(setup.mac.defaults.boolean("cleanup.answered"), true);
  EXPECT_FALSE(setup.mac.defaults.value("media.answered"));
  EXPECT_EQ(setup.mac.defaults.string("setup.step"), "media");
  view->perform("back");
  EXPECT_EQ(view->step(), Step::cleanup);
  EXPECT_EQ(setup.mac.defaults.boolean("cleanup.answered"), true) << "going back keeps it";
  view->perform("next");
  view->perform("next");
  EXPECT_EQ(setup.mac.defaults.boolean("media.answered"), true);
}

TEST(SetupNavigationTest, ThePairStepTellsTheDeskAndTheSummaryJumps) {
  SetupMac setup;
  auto view = setup.view(Step::login);
  view->perform("next");
  EXPECT_EQ(view->step(), Step::pair);
  EXPECT_TRUE(setup.desk->setupIsShowing);
  view->perform("next");
  EXPECT_EQ(view->step(), Step::done);
  EXPECT_FALSE(setup.desk->setupIsShowing);
  EXPECT_FALSE(view->backButton());
  view->perform("goTo.pair");
  EXPECT_TRUE(setup.desk->setupIsShowing);
  view->goTo(Step::done);
  ASSERT_TRUE(view->perform("goTo.control"));
  EXPECT_EQ(view->step(), Step::control);
  EXPECT_EQ(setup.mac.defaults.string("setup.step"), "control");
  EXPECT_FALSE(setup.desk->setupIsShowing);
  EXPECT_FALSE(view->perform("goTo.nowhere"));
  EXPECT_FALSE(view->perform("unknown"));
  view->goTo(Step::done);
  view->perform("finish");
  EXPECT_EQ(setup.finishes, 1);
}

TEST(SetupPagesTest, TheSummaryWords) {
  SetupMac setup(JSON{{"systemVersion", "14.2"},
                      {"workspace", workspace({runningApp(11, "com.apple.Music", "Music")})}});
  std::filesystem::create_directories(setup.mac.home.path() / ".claude");
  auto view = setup.view(Step::done);
  const std::vector<Step> rows = {Step::control, Step::input, Step::cleanup, Step::media, Step::sound,
                                  Step::claude,  Step::restart, Step::login, Step::pair};
  for (Step step : rows) EXPECT_EQ(view->summaryWord(step), step == Step::input ? "On" : "Not now") << stepName(step);
  SetupChecks& c = view->checks();
  c.control = c.cleanup = c.media = c.sound = c.claude = c.restart = c.restartReady = c.login = true;
  setup.desk->heard("Mira’s iPad");
  for (Step step : rows) {
    const bool allowed = step == Step::control || step == Step::cleanup || step == Step::media ||
                         step == Step::sound || step == Step::restart;
    EXPECT_EQ(view->summaryWord(step), allowed ? "Allowed" : "On") << stepName(step);
  }
  c.restartReady = false;
  EXPECT_EQ(view->summaryWord(Step::restart), "Waiting for macOS");
  // One row per step with a status, and the pair row; each a button that jumps there.
  const std::string page = view->body().toJSON().dump();
  for (Step step : rows) EXPECT_NE(page.find("\"goTo." + std::string(stepName(step)) + "\""), std::string::npos);
  EXPECT_EQ(page.find("goTo.welcome"), std::string::npos);
}

TEST(SetupRequestsTest, AFailingHookShowsItsTextUntilANavigation) {
  SetupMac setup;
  std::filesystem::create_directories(setup.mac.home.path() / ".claude");
  writeFileAtomically(setup.mac.home.path() / ".claude/settings.json", "not json");
  auto view = setup.view(Step::claude, {Step::welcome, Step::claude, Step::done});
  view->perform("claude.on");
  ASSERT_TRUE(view->problem());
  EXPECT_FALSE(view->checks().claude);
  EXPECT_EQ(view->forwardButton().label, "Not Now");
  EXPECT_NE(view->body().toJSON().dump().find(*view->problem()), std::string::npos) << "in the footer";
  view->perform("back");
  EXPECT_FALSE(view->problem());
}

TEST(SetupRequestsTest, RestartRefusedEarlierAsksNothingAndWaits) {
  SetupMac setup(JSON{{"appleEvents", {{"consent", {{"com.apple.loginwindow", "refused"}}}}}});
  auto view = setup.view(Step::restart);
  view->perform("restart.on");
  setup.dispatcher.runUntilIdle();
  EXPECT_TRUE(setup.mac.journal.entries("appleEvents").empty()) << "no consent question";
  EXPECT_EQ(view->progress(Step::restart), Progress::waiting);
  EXPECT_EQ(setup.mac.defaults.boolean("restart.allowed"), true);
}

TEST(SetupRequestsTest, RestartAsksLoginWindowOnTheWorkQueue) {
  SetupMac setup(JSON{{"appleEvents", {{"consent", {{"com.apple.loginwindow", "asks"}}},
                                       {"onAsk", {{"com.apple.loginwindow", "granted"}}}}}});
  auto view = setup.view(Step::restart);
  view->perform("restart.on");
  EXPECT_EQ(view->progress(Step::restart), Progress::waiting);
  setup.dispatcher.runUntilIdle();
  EXPECT_EQ(setup.mac.effects("appleEvents"), std::vector<std::string>{"askConsent"});
  EXPECT_EQ(view->progress(Step::restart), Progress::done);
}

TEST(SetupRequestsTest, CleanupTurnedOffKeepsTheAnswer) {
  SetupMac setup;
  setup.mac.defaults.set("cleanup.answered", true);
  setup.mac.defaults.set("cleanup.folders", JSON::array({"Music"}));
  auto view = setup.view(Step::cleanup);
  EXPECT_EQ(view->progress(Step::cleanup), Progress::done);
  view->perform("cleanup.off");
  EXPECT_EQ(setup.mac.defaults.list("cleanup.folders"), JSON::array());
  EXPECT_EQ(setup.mac.defaults.boolean("cleanup.answered"), true);
  EXPECT_EQ(view->progress(Step::cleanup), Progress::off);
}

TEST(SetupRequestsTest, InputOffLetsGoOfTheButtonAndLoginFollowsTheSwitch) {
  SetupMac setup;
  auto view = setup.view(Step::input);
  view->perform("input.off");
  EXPECT_EQ(setup.mac.defaults.boolean("input.allowed"), false);
  EXPECT_EQ(view->progress(Step::input), Progress::off);
  view->perform("input.on");
  EXPECT_EQ(view->progress(Step::input), Progress::done);
  view->goTo(Step::login);
  view->perform("login.on");
  EXPECT_EQ(view->progress(Step::login), Progress::done);
  EXPECT_EQ(setup.mac.effects("loginItems"), std::vector<std::string>{"register"});
}

TEST(SetupRequestsTest, TheSoundRequestWaitsForTheAnswerThenShowsIt) {
  SetupMac setup(JSON{{"privacy", {{"audioCapture", "undetermined"}}}});
  auto view = setup.view(Step::sound);
  view->perform("sound.allow");
  EXPECT_EQ(view->progress(Step::sound), Progress::waiting);
  EXPECT_EQ(setup.mac.effects("privacy"), std::vector<std::string>{"request"});
  ASSERT_TRUE(setup.mac.privacy.answerAudioCaptureRequest(false));
  setup.dispatcher.runUntilIdle();
  EXPECT_FALSE(view->askingSound());
  EXPECT_EQ(view->progress(Step::sound), Progress::off);
  EXPECT_TRUE(view->permissionPage(Step::sound).extraRow) << "the refusal's note";

  // Without the privacy framework the request ends at once and no note shows.
  SetupMac missing(JSON{{"privacy", {{"audioCapture", "missing"}}}});
  auto other = missing.view(Step::sound);
  other->perform("sound.allow");
  missing.dispatcher.runUntilIdle();
  EXPECT_FALSE(other->askingSound());
  EXPECT_FALSE(other->permissionPage(Step::sound).extraRow);
  EXPECT_TRUE(missing.mac.effects("privacy").empty());
}

TEST(SetupRequestsTest, AskAgainAndTheInvitationName) {
  SetupMac setup(JSON{{"accessibility", {{"trusted", false}}}, {"hostNames", {{"computerName", "Anna’s Mac"}}}});
  auto view = setup.view(Step::control);
  view->perform("control.allow");
  EXPECT_EQ(setup.mac.effects("accessibility"), std::vector<std::string>{"prompt"});
  view->perform("control.askAgain");
  EXPECT_EQ(setup.accessibilityResets, 1);
  view->goTo(Step::pair);
  EXPECT_EQ(view->macName(), "Anna’s Mac");
  EXPECT_NE(view->body().toJSON().dump().find("Choose “Anna’s Mac” there"), std::string::npos);
  // The section for a device that cannot find the Mac shows the pairing link's code, never the link.
  view->perform("pair.showCode");
  ASSERT_TRUE(view->showCode());
  const std::string page = view->body().toJSON().dump();
  EXPECT_NE(page.find("pairing-qr"), std::string::npos);
  EXPECT_EQ(page.find("secret"), std::string::npos) << "the pairing link never reaches the content";
  SetupMac nameless;
  EXPECT_EQ(nameless.view(Step::pair)->macName(), "this Mac");
}

}  // namespace
}  // namespace zidaz
