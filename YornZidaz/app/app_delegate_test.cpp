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
#include "platform/testing/test_mac.h"
#include "zidaz/input/input_performer.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zidaz {
namespace {

// The composition root's parts on a test Mac, the agent on an ephemeral port.
struct Launch {
  explicit Launch(JSON description, std::vector<std::string> arguments = {"yornzidaz"})
      : mac(dispatcher, std::move(description)) {
    std::filesystem::create_directories(mac.platform.supportFolder());
    writeFileAtomically(mac.platform.supportFolder() / "config.json",
                        JSON{{"port", 8787}, {"key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}.dump());
    agent = Zidaz::make(mac.platform, dispatcher, *desk, {.input = &input});
    agent->config().port = 0;
    std::filesystem::create_directories(mac.home.path() / ".claude");
    delegate = std::make_unique<AppDelegate>(
        dispatcher, AppDelegate::Parts{.zidaz = *agent,
                                       .softVolume = softVolume,
                                       .power = power,
                                       .history = health.history(),
                                       .input = input,
                                       .notifications = notifications,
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
  SoftVolume softVolume{mac.platform, dispatcher.main(), &notifications};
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
