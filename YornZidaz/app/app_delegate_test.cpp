#include "app/app_delegate.h"

#include "app/testing/fake_presenter.h"
#include "app/update_check.h"
#include "app/update_window.h"

#include "base/file_io.h"
#include "base/notification_center.h"
#include "claude/claude_hook.h"
#include "controls/power.h"
#include "controls/soft_volume.h"
#include "health/mac_health.h"
#include "platform/privacy.h"
#include "platform/testing/test_mac.h"
#include "zidaz/input/input_performer.h"
#include "zidaz/hubs/testing/signed_client.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

namespace zidaz {
namespace {

// A device's X25519 public key, as a pairing request carries it.
constexpr char kDeviceKey[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// The composition root's parts on a test Mac, the agent on an ephemeral port.
struct Launch {
  // `defaults` are stored before the parts read them; `overrides` are the test's own services.
  explicit Launch(JSON description, std::vector<std::string> arguments = {"yornzidaz"},
                  JSON defaults = JSON::object(), StandInPlatform::Overrides overrides = {})
      : mac(dispatcher, std::move(description), testing::Described::inMemory, overrides) {
    for (const auto& [key, value] : defaults.items()) mac.defaults.set(key, value);
    softVolume = std::make_unique<SoftVolume>(mac.platform, dispatcher.main(), &notifications);
    std::filesystem::create_directories(mac.platform.supportFolder());
    writeFileAtomically(mac.platform.supportFolder() / "config.json",
                        JSON{{"port", 8787}, {"key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}.dump());
    agent = Zidaz::make(mac.platform, dispatcher, *desk, {.notifications = &notifications, .input = &input});
    agent->config().port = 0;
    std::filesystem::create_directories(mac.home.path() / ".claude");
    delegate = std::make_unique<AppDelegate>(
        dispatcher, AppDelegate::Parts{.zidaz = *agent,
                                       .softVolume = *softVolume,
                                       .power = power,
                                       .history = health.history(),
                                       .input = input,
                                       .notifications = notifications,
                                       .desk = *desk,
                                       .arguments = std::move(arguments),
                                       .runFor = [this](double seconds) { dispatcher.advance(seconds); },
                                       .onStatus = [this](const std::string& text) { statuses.push_back(text); },
                                       .updates = &updates});
  }
  ~Launch() {
    if (agent->server()) agent->server()->stop();
  }

  void launch() {
    delegate->applicationDidFinishLaunching();
    dispatcher.runUntilIdle();
  }
  // The services of the journal in the order they first appear.
  std::vector<std::string> firstSeen() const {
    std::vector<std::string> order;
    for (const auto& entry : mac.journal.entries())
      if (std::find(order.begin(), order.end(), entry.service) == order.end()) order.push_back(entry.service);
    return order;
  }
  bool hookScriptWritten() const { return std::filesystem::exists(ClaudeHook(mac.home.path(), mac.platform.supportFolder()).scriptURL());
  }

  ManualDispatcher dispatcher;
  testing::TestMac mac;
  NotificationCenter notifications;
  std::shared_ptr<PairingDesk> desk = PairingDesk::make(dispatcher, mac.panels, mac.application, mac.hostNames);
  MacHealth health{mac.platform, dispatcher};
  std::unique_ptr<SoftVolume> softVolume;
  Power power{mac.platform, dispatcher};
  InputPerformer input{mac.platform, dispatcher};
  std::unique_ptr<Queue> work = dispatcher.makeConcurrentQueue("yorn.zidaz.work");
  UpdateInstaller installer{mac.platform, {.temporaryFolder = mac.home.path()}};
  UpdateModel model{mac.platform, dispatcher, *work, installer};
  testing::FakePresenter presenter;
  UpdateWindow window{mac.platform, presenter, model};
  UpdateCheck updates{mac.platform, dispatcher, *work, window};
  std::shared_ptr<Zidaz> agent;
  std::unique_ptr<AppDelegate> delegate;
  std::vector<std::string> statuses;
};

TEST(AppDelegateTest, TheLaunchInItsOrder) {
  Launch launch(JSON{{"accessibility", {{"trusted", true}}}});
  launch.mac.defaults.set("screens.shown", true);
  launch.launch();
  // The status item, then open at login (the first launch opts in), then the announcement, which
  // follows the listener once it is up.
  EXPECT_EQ(launch.firstSeen(), (std::vector<std::string>{"statusBar", "loginItems", "announcer"}));
  EXPECT_TRUE(launch.hookScriptWritten());
  EXPECT_TRUE(launch.agent->server()) << "the agent listens";
  EXPECT_FALSE(launch.mac.defaults.value("screens.shown"));
  EXPECT_EQ(launch.mac.journal.entries("statusBar")[0].details, (JSON{{"icon", "36x36"}}));
  EXPECT_TRUE(launch.mac.effects("accessibility").empty()) << "no prompt without --ask-permission";

  // The status line follows the agent; each text is passed on.
  launch.agent->onStatus("Listening on port 1234");
  EXPECT_EQ(launch.delegate->menu().statusText(), "Listening on port 1234");
  EXPECT_EQ(launch.statuses.back(), "Listening on port 1234");
  auto items = launch.mac.statusBar.open();
  ASSERT_TRUE(items);
  EXPECT_EQ((*items)[1].title, "Listening on port 1234");
}

// The audio-capture preflight, answered as the test says and counted.
struct CountingPrivacy final : Privacy {
  explicit CountingPrivacy(int answer) : answer(answer) {}
  bool askToRead(const std::filesystem::path&) override { return true; }
  bool refusesRead(const std::filesystem::path&) const override { return false; }
  int audioCaptureAccess() const override {
    ++preflights;
    return answer;
  }
  // The launch never asks; only the setup's sound page does.
  bool requestAudioCapture(std::function<void(bool)>) override {
    ADD_FAILURE() << "the launch asked for the audio-capture permission";
    return false;
  }
  int answer;
  mutable int preflights = 0;
};

// A speaker turned down in software is turned down again at launch, before the status item, and
// only when the permission is already there; at full volume the preflight is not even made.
TEST(AppDelegateTest, ASpeakerTurnedDownInSoftwareStaysDownAcrossLaunches) {
  const JSON speaker = {{"systemVersion", "14.5"},
                        {"audio",
                         {{"devices", {{{"id", 40}, {"uid", "u"}, {"name", "USB"}, {"outputs", 2}}}},
                          {"defaultOutput", 40},
                          {"processes", {{{"id", 90}, {"pid", ::getpid()}}}}}}};
  struct Case {
    const char* name;
    JSON defaults;
    int access;
    bool preflighted;
    bool taps;
  };
  const Case cases[] = {
      {"turned down", {{"softVolume.level", 60}}, Privacy::kGranted, true, true},
      {"muted at full level", {{"softVolume.level", 100}, {"softVolume.muted", true}}, Privacy::kGranted, true, true},
      {"at 99", {{"softVolume.level", 99}}, Privacy::kGranted, true, true},
      {"full and not muted", {{"softVolume.level", 100}, {"softVolume.muted", false}}, Privacy::kGranted, false, false},
      {"never set", JSON::object(), Privacy::kGranted, false, false},
      {"refused", {{"softVolume.level", 60}}, Privacy::kDenied, true, false},
      {"not asked yet: the launch never asks", {{"softVolume.level", 60}}, Privacy::kUndetermined, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingPrivacy privacy(c.access);
    Launch launch(speaker, {"yornzidaz"}, c.defaults, {.privacy = &privacy});
    launch.delegate->applicationDidFinishLaunching();
    EXPECT_EQ(privacy.preflights > 0, c.preflighted) << "during the launch's own steps";
    launch.dispatcher.runUntilIdle();
    EXPECT_EQ(launch.softVolume->tappedDevice(), c.taps ? std::optional<AudioObjectID>(40) : std::nullopt);
    const auto order = launch.firstSeen();
    const auto audio = std::find(order.begin(), order.end(), "audio");
    const auto statusBar = std::find(order.begin(), order.end(), "statusBar");
    ASSERT_NE(statusBar, order.end());
    const auto audioEffects = launch.mac.effects("audio");
    EXPECT_EQ(std::count(audioEffects.begin(), audioEffects.end(), "createTap"), c.taps ? 1 : 0);
    if (c.taps) {
      EXPECT_LT(audio, statusBar) << "the tap comes back before the status item";
    }
  }
}

TEST(AppDelegateTest, QuitInTheMoveQuestionStopsTheLaunch) {
  Launch launch(JSON{{"alerts", {{"answers", {{"Move Vantrel Zidaz to your Applications folder?", "Quit"}}}}}});
  launch.mac.mac.change([&](JSON& model) {
    model["application"]["bundlePath"] = (launch.mac.home.path() / "Downloads/Vantrel Zidaz.app").string();
  });
  launch.launch();
  EXPECT_EQ(launch.mac.effects("application"), (std::vector<std::string>{"activate", "terminate"}));
  EXPECT_FALSE(launch.mac.statusBar.hasItem());
  EXPECT_FALSE(launch.hookScriptWritten());
  EXPECT_FALSE(launch.agent->server()) << "nothing listens";
  EXPECT_TRUE(launch.mac.journal.entries("loginItems").empty());
}

TEST(AppDelegateTest, AskPermissionPromptsOnlyWhenNotTrusted) {
  for (bool trusted : {false, true}) {
    Launch launch(JSON{{"accessibility", {{"trusted", trusted}}}}, {"yornzidaz", "--ask-permission"});
    launch.launch();
    EXPECT_EQ(launch.mac.effects("accessibility").size(), trusted ? 0u : 1u) << trusted;
  }
}

TEST(AppDelegateTest, TheHookQuestionComesWhenAskedForAndTheHookIsMissing) {
  Launch launch(JSON::object());
  launch.launch();
  launch.notifications.post(AppDelegate::kAskForClaudeHook);
  launch.dispatcher.runUntilIdle();
  ASSERT_TRUE(launch.mac.alerts.waiting());
  EXPECT_EQ(launch.mac.alerts.waiting()->message, StatusMenu::kHookQuestion);
  ASSERT_TRUE(launch.mac.alerts.answer(size_t{0}));
  ASSERT_TRUE(launch.agent->prompts().hook().isInstalled());
  launch.notifications.post(AppDelegate::kAskForClaudeHook);
  launch.dispatcher.runUntilIdle();
  EXPECT_FALSE(launch.mac.alerts.waiting()) << "installed: nothing asks";
  EXPECT_TRUE(launch.agent->prompts().hook().isInstalled());
}

TEST(AppDelegateTest, TheSetupOpensAtLaunchWhenThereIsSomethingToDo) {
  struct Case {
    const char* name;
    JSON defaults;
    std::optional<SetupView::Step> step;  // none: no window
    bool cameBack;
  } cases[] = {
      {"resume the pair step", {{"setup.resume", "pair"}, {"setup.step", "login"}}, SetupView::Step::pair, true},
      {"a step this Mac does not show", {{"setup.step", "media"}}, SetupView::Step::welcome, true},
      {"an unknown step, done and answered", {{"setup.step", "nowhere"}, {"setup.done", true}, {"cleanup.answered", true}},
       std::nullopt, false},
      {"done, the clean-up question unanswered", {{"setup.done", true}, {"cleanup.answered", false}},
       SetupView::Step::cleanup, false},
      {"not done", JSON::object(), SetupView::Step::welcome, false},
  };
  for (const auto& c : cases) {
    Launch launch(JSON{{"accessibility", {{"trusted", true}}}, {"systemVersion", "14.1"}});
    for (const auto& [key, value] : c.defaults.items()) launch.mac.defaults.set(key, value);
    launch.launch();
    EXPECT_FALSE(launch.mac.defaults.value("setup.resume")) << c.name;
    EXPECT_FALSE(launch.delegate->setup().hasWindow()) << "not before 0.6 s: " << c.name;
    launch.dispatcher.advance(0.6);
    if (!c.step) {
      EXPECT_FALSE(launch.delegate->setup().hasWindow()) << c.name;
      continue;
    }
    ASSERT_TRUE(launch.delegate->setup().isVisible()) << c.name;
    EXPECT_EQ(launch.delegate->setup().view()->step(), *c.step) << c.name;
    EXPECT_EQ(launch.delegate->setup().view()->cameBack(), c.cameBack) << c.name;
  }
}

TEST(AppDelegateTest, ReopenBringsOnlyAVisibleSetupForward) {
  Launch launch(JSON{{"accessibility", {{"trusted", true}}}});
  launch.mac.defaults.set("setup.done", true);
  launch.mac.defaults.set("cleanup.answered", true);
  launch.launch();
  launch.dispatcher.advance(1);
  EXPECT_TRUE(launch.delegate->applicationShouldHandleReopen());
  EXPECT_TRUE(launch.mac.journal.entries("panels").empty()) << "no window: nothing opens";
  launch.delegate->showPairing();
  EXPECT_EQ(launch.delegate->setup().view()->step(), SetupView::Step::pair);
  const size_t before = launch.mac.journal.entries("panels").size();
  EXPECT_TRUE(launch.delegate->applicationShouldHandleReopen());
  EXPECT_EQ(launch.mac.journal.entries("panels").size(), before + 1);
  EXPECT_EQ(launch.mac.journal.entries("panels").back().effect, "front");
}

TEST(AppDelegateTest, TheDevicesSetupAskOpensTheAssistantAtItsStep) {
  Launch launch(JSON{{"accessibility", {{"trusted", true}}},
                     {"systemVersion", "14.1"},
                     {"appleEvents", {{"consent", {{"com.apple.loginwindow", "asks"}}}}}});
  launch.mac.defaults.set("setup.done", true);
  launch.mac.defaults.set("cleanup.answered", true);
  launch.launch();
  testing::SignedClient device(*launch.agent, launch.dispatcher, false);
  EXPECT_EQ(device.action({{"id", "setup.ask"}, {"name", "screens"}})["status"], 200);
  launch.dispatcher.runUntilIdle();
  EXPECT_FALSE(launch.delegate->setup().hasWindow()) << "a step never shown: nothing";
  launch.notifications.post(kShowSetupStepNotification, "sound");
  launch.dispatcher.runUntilIdle();
  EXPECT_FALSE(launch.delegate->setup().hasWindow()) << "no sound step before macOS 14.2";
  EXPECT_EQ(device.action({{"id", "setup.ask"}, {"name", "accessibility"}})["status"], 200);
  launch.dispatcher.runUntilIdle();
  ASSERT_TRUE(launch.delegate->setup().isVisible());
  EXPECT_EQ(launch.delegate->setup().view()->step(), SetupView::Step::control);

  // A restart the user allowed but macOS has not yet: the assistant opens afresh at its step.
  launch.mac.defaults.set("restart.allowed", true);
  EXPECT_EQ(device.action({{"id", "mac.restart"}})["status"], 403);
  launch.dispatcher.runUntilIdle();
  EXPECT_EQ(launch.delegate->setup().view()->step(), SetupView::Step::restart);
}

TEST(AppDelegateTest, APairingRequestShowsInTheAssistantUntilTheDeviceComes) {
  Launch launch(JSON{{"accessibility", {{"trusted", true}}}});
  launch.mac.defaults.set("setup.done", true);
  launch.mac.defaults.set("cleanup.answered", true);
  launch.launch();
  testing::SignedClient device(*launch.agent, launch.dispatcher, false);
  // A pairing request while the pair step shows: the window comes forward, no approval panel, and
  // the device's first verified request after the approval turns Skip into Continue.
  launch.delegate->showPairing();
  auto reply = launch.desk->handlePairRequest(JSON{{"key", kDeviceKey}, {"device", "Mira’s iPad"}}.dump());
  ASSERT_EQ(reply.status, 200);
  EXPECT_FALSE(launch.mac.panels.isVisible(PairingDesk::kPanelID));
  EXPECT_EQ(launch.mac.journal.entries("panels").back().effect, "front");
  ASSERT_TRUE(launch.mac.panels.pressWindow(SetupWindow::kWindowID, "approve"));
  EXPECT_EQ(launch.delegate->setup().view()->forwardButton().label, "Skip for Now");
  EXPECT_EQ(device.get("/v1/state")["status"], 200);
  launch.dispatcher.runUntilIdle();
  EXPECT_EQ(launch.delegate->setup().view()->forwardButton().label, "Continue");
}

TEST(AppDelegateTest, TheUpdateItemFollowsThePendingReleaseAndChecksAreScheduledOnlyWithAFeed) {
  std::vector<size_t> timers;
  for (const bool feed : {false, true}) {
    SCOPED_TRACE(feed);
    JSON info = {{"CFBundleShortVersionString", "1.0.0"}};
    if (feed) info["VantrelUpdateURL"] = "https://updates.vantrel.invalid/download/version.json";
    Launch launch(JSON{{"accessibility", {{"trusted", true}}}, {"application", {{"info", info}}}});
    launch.launch();
    ASSERT_TRUE(launch.updates.onPendingChange);
    timers.push_back(launch.dispatcher.pendingTimers());
    launch.updates.finishCheck(Updates::Release{.version = "1.1.0", .download = "https://updates.vantrel.invalid/z"},
                               true);
    auto items = launch.mac.statusBar.open();
    ASSERT_TRUE(items);
    EXPECT_EQ((*items)[3].title, "Update to 1.1.0…");
    EXPECT_FALSE((*items)[3].hidden);
  }
  // With a feed the first check and the repeating one wait on the clock besides the launch's other timers.
  EXPECT_EQ(timers[1], timers[0] + 2);
}

}  // namespace
}  // namespace zidaz
