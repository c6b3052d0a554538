#include "app/status_menu.h"

#include "app/testing/fake_presenter.h"
#include "app/update_check.h"
#include "app/update_window.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file_io.h"
#include "base/notification_center.h"
#include "claude/claude_hook.h"
#include "platform/testing/test_mac.h"
#include "zidaz/input/input_performer.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/trust/request_verifier.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zidaz {
namespace {

constexpr char kKey[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// An agent on a test Mac with a config.json of two custom actions, its status menu and the stand-in's
// alerts; `hear` makes a device heard from, as a signed request does.
class StatusMenuTest : public ::testing::Test {
 protected:
  explicit StatusMenuTest(JSON description = {{"accessibility", {{"trusted", false}}}}) {
    build(std::move(description));
  }

  void build(JSON description) {
    menu.reset();
    agent.reset();
    input.reset();
    mac = std::make_unique<testing::TestMac>(dispatcher, std::move(description));
    std::filesystem::create_directories(mac->platform.supportFolder());
    writeFileAtomically(configFile(), config(JSON::array({action("one"), action("two")})).dump());
    desk = PairingDesk::make(dispatcher, mac->panels, mac->application, mac->hostNames);
    input = std::make_unique<InputPerformer>(mac->platform, dispatcher);
    agent = Zidaz::make(mac->platform, dispatcher, *desk, {.input = input.get()});
    queue = dispatcher.makeConcurrentQueue("test");
    menu = std::make_unique<StatusMenu>(*agent, *input, *queue);
  }

  static JSON action(const std::string& name) {
    return {{"id", name}, {"title", name}, {"kind", "shell"}, {"command", "echo " + name}};
  }
  static JSON config(JSON actions) { return {{"port", 8787}, {"key", kKey}, {"actions", std::move(actions)}}; }
  std::filesystem::path configFile() const { return mac->platform.supportFolder() / "config.json"; }

  void hear(const std::string& device) {
    const std::string time = std::to_string(static_cast<long long>(dispatcher.clock().now()));
    const std::string nonce = "menu-device-nonce-" + std::to_string(nonces++);
    HTTPRequest request{"GET", "/v1/none", {}, {}};
    const auto sign = hexString(
        crypto::hmacSha256(*base64Decode(kKey), RequestVerifier::signedMessage(request, time, nonce)));
    request.headers = {{"x-yorn-time", time}, {"x-yorn-nonce", nonce}, {"x-yorn-sign", sign},
                       {"x-yorn-device", device}};
    std::optional<int> status;
    agent->handleRequest(std::move(request), [&](HTTPResponse response) { status = response.status; });
    dispatcher.runUntilIdle();
    EXPECT_EQ(status, 404) << "a verified request to no route";
  }

  // The item reached by these titles in the menu as it stands.
  std::optional<MenuItem> item(std::vector<std::string> titles) {
    std::vector<MenuItem> level = menu->items();
    std::optional<MenuItem> found;
    for (const auto& title : titles) {
      found.reset();
      for (const auto& candidate : level)
        if (candidate.title == title) found = candidate;
      if (!found) return std::nullopt;
      level = found->submenu;
    }
    return found;
  }
  void choose(std::vector<std::string> titles) {
    auto chosen = item(std::move(titles));
    ASSERT_TRUE(chosen && chosen->action);
    chosen->action();
    dispatcher.runUntilIdle();
  }
  std::vector<std::string> actionIDs() const {
    std::vector<std::string> ids;
    for (const auto& custom : agent->config().actions) ids.push_back(custom.id);
    return ids;
  }

  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::shared_ptr<PairingDesk> desk;
  std::unique_ptr<InputPerformer> input;
  std::shared_ptr<Zidaz> agent;
  std::unique_ptr<Queue> queue;
  std::unique_ptr<StatusMenu> menu;
  int nonces = 0;
};

TEST_F(StatusMenuTest, TheLayoutAsBuilt) {
  std::vector<std::string> titles;
  for (const auto& entry : menu->items()) titles.push_back(entry.separator ? "-" : entry.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Vantrel Zidaz", "Starting", "Allow Keyboard and Window Control…",
                                              "Continue Setup…", "-", "No iPad/iPhone connected right now",
                                              "Pair an iPad/iPhone…", "Get Vantrel for iPad and iPhone…", "-",
                                              "Your iPad/iPhone Can", "Settings", "-", "Quit Vantrel Zidaz"}));
  std::vector<std::string> settings;
  const auto settingsMenu = item({"Settings"})->submenu;
  for (const auto& entry : settingsMenu) settings.push_back(entry.separator ? "-" : entry.title);
  EXPECT_EQ(settings, (std::vector<std::string>{"Open at Login", "-", "Edit Actions…", "Run Setup Again…", "-",
                                                "Disconnect All iPads and iPhones…"}));
  EXPECT_FALSE(item({"Vantrel Zidaz"})->enabled);
  EXPECT_FALSE(item({"Starting"})->enabled);
  EXPECT_EQ(item({"Quit Vantrel Zidaz"})->key, "q");
  std::vector<std::string> can;
  const auto submenu = item({"Your iPad/iPhone Can"})->submenu;
  for (const auto& entry : submenu) can.push_back(entry.separator ? "-" : entry.title);
  EXPECT_EQ(can, (std::vector<std::string>{"Use the Trackpad and Keyboard", "Answer Claude Code Prompts",
                                           "Restart This Mac", "-", "Keyboard and Window Control"}));
  menu->showStatus("Listening on port 8787");
  EXPECT_EQ(menu->items()[1].title, "Listening on port 8787");
}

TEST_F(StatusMenuTest, ContinueSetupShowsWhileUnfinishedOrWhileTheWindowIsOpen) {
  bool showing = false;
  int setups = 0, pairings = 0;
  menu->setSetupItems({.showSetup = [&] { ++setups; }, .showPairing = [&] { ++pairings; }, .isShowing = [&] { return showing; }});
  struct Case {
    std::optional<bool> done;
    bool showing;
    bool hidden;
  } cases[] = {{std::nullopt, false, false}, {false, false, false}, {true, false, true}, {true, true, false}};
  for (const auto& c : cases) {
    if (c.done) mac->defaults.set("setup.done", *c.done);
    showing = c.showing;
    menu->menuWillOpen();
    EXPECT_EQ(item({"Continue Setup…"})->hidden, c.hidden) << c.done.value_or(false) << c.showing;
  }
  EXPECT_EQ(item({"Continue Setup…"})->symbol, "list.bullet.circle.fill");
  choose({"Continue Setup…"});
  choose({"Settings", "Run Setup Again…"});
  choose({"Pair an iPad/iPhone…"});
  EXPECT_EQ(setups, 2);
  EXPECT_EQ(pairings, 1);
}

TEST_F(StatusMenuTest, DevicesOfTheLastMinuteSortedByPlainCharacterOrder) {
  hear("Old iPad");
  dispatcher.advance(0.1);
  hear("my iPad");
  hear("iPad Air");
  hear("Simulator iPhone 15");
  // "Old iPad" is then heard exactly 60 s ago, the others 59.9 s ago.
  dispatcher.advance(59.9);
  menu->menuWillOpen();
  std::vector<std::pair<std::string, std::string>> rows;
  auto items = menu->items();
  for (const auto& entry : items)
    if (entry.title.starts_with("    ")) rows.emplace_back(entry.title, entry.symbol);
  ASSERT_TRUE(item({"Connected:"}));
  EXPECT_FALSE(item({"Connected:"})->enabled);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"    Simulator iPhone 15", "macbook"},
                                                                     {"    iPad Air", "ipad.landscape"},
                                                                     {"    my iPad", "ipad.landscape"}}))
      << "59.9 s listed, 60 s not";

  dispatcher.advance(1);
  menu->menuWillOpen();
  EXPECT_TRUE(item({"No iPad/iPhone connected right now"}));
}

TEST_F(StatusMenuTest, StatesFollowTheMacAtEachOpening) {
  menu->menuWillOpen();
  EXPECT_FALSE(item({"Allow Keyboard and Window Control…"})->hidden);
  EXPECT_FALSE(item({"Your iPad/iPhone Can", "Keyboard and Window Control"})->on);
  EXPECT_TRUE(item({"Your iPad/iPhone Can", "Use the Trackpad and Keyboard"})->on) << "absent means allowed";
  mac->mac.change([](JSON& model) {
    model["accessibility"]["trusted"] = true;
    model["loginItems"]["status"] = "enabled";
  });
  mac->defaults.set("restart.allowed", true);
  mac->defaults.set("input.allowed", false);
  menu->menuWillOpen();
  EXPECT_TRUE(item({"Allow Keyboard and Window Control…"})->hidden);
  EXPECT_TRUE(item({"Your iPad/iPhone Can", "Keyboard and Window Control"})->on);
  EXPECT_TRUE(item({"Your iPad/iPhone Can", "Restart This Mac"})->on);
  EXPECT_FALSE(item({"Your iPad/iPhone Can", "Use the Trackpad and Keyboard"})->on);
  EXPECT_TRUE(item({"Settings", "Open at Login"})->on);
}

TEST_F(StatusMenuTest, AnEditedConfigReplacesTheActionsACorruptOneChangesNothing) {
  ASSERT_EQ(actionIDs(), (std::vector<std::string>{"one", "two"}));
  writeFileAtomically(configFile(), config(JSON::array({action("three")})).dump());
  menu->menuWillOpen();
  EXPECT_EQ(actionIDs(), std::vector<std::string>{"three"});
  EXPECT_EQ(agent->stateReport()["actions"].size(), 1u);

  const std::string corrupt = R"({"port": 8787, "key": ")" + std::string(kKey) + R"(", "actions": [)";
  writeFileAtomically(configFile(), corrupt);
  menu->menuWillOpen();
  EXPECT_EQ(actionIDs(), std::vector<std::string>{"three"});
  EXPECT_EQ(readFile(configFile()), corrupt) << "the file is never written";
  EXPECT_FALSE(std::filesystem::exists(mac->platform.supportFolder() / "config.json.rejected"));
  std::filesystem::remove(configFile());
  menu->menuWillOpen();
  EXPECT_EQ(actionIDs(), std::vector<std::string>{"three"});
  EXPECT_FALSE(std::filesystem::exists(configFile()));
}

TEST_F(StatusMenuTest, TheHookAsksBeforeAddingAndGoesWithoutAsking) {
  const ClaudeHook& hook = agent->prompts().hook();
  choose({"Your iPad/iPhone Can", "Answer Claude Code Prompts"});
  ASSERT_TRUE(mac->alerts.waiting());
  EXPECT_EQ(mac->alerts.waiting()->message, StatusMenu::kHookQuestion);
  EXPECT_NE(mac->alerts.waiting()->informative.find("beside it). When"), std::string::npos);
  EXPECT_NE(mac->alerts.waiting()->informative.find("to answer.\n\nIf Vantrel"), std::string::npos);
  ASSERT_TRUE(mac->alerts.answer("Cancel"));
  EXPECT_FALSE(hook.isInstalled());

  std::filesystem::create_directories(mac->home.path() / ".claude");
  writeFileAtomically(mac->home.path() / ".claude/settings.json", R"({"theme": "dark"})");
  choose({"Your iPad/iPhone Can", "Answer Claude Code Prompts"});
  ASSERT_TRUE(mac->alerts.answer("Add the hook"));
  EXPECT_TRUE(hook.isInstalled());
  EXPECT_TRUE(std::filesystem::exists(mac->home.path() / ".claude/settings.json.yorn-backup"));
  menu->menuWillOpen();
  EXPECT_TRUE(item({"Your iPad/iPhone Can", "Answer Claude Code Prompts"})->on);

  const size_t alertsBefore = mac->journal.entries("alerts").size();
  choose({"Your iPad/iPhone Can", "Answer Claude Code Prompts"});
  EXPECT_FALSE(hook.isInstalled());
  EXPECT_EQ(mac->journal.entries("alerts").size(), alertsBefore) << "removed without an alert";
}

TEST_F(StatusMenuTest, AHookThatCannotBeWrittenIsExplained) {
  // The settings are a folder, which no write can replace.
  std::filesystem::create_directories(mac->home.path() / ".claude/settings.json/x");
  choose({"Your iPad/iPhone Can", "Answer Claude Code Prompts"});
  ASSERT_TRUE(mac->alerts.answer(size_t{0}));
  ASSERT_TRUE(mac->alerts.waiting());
  EXPECT_EQ(mac->alerts.waiting()->message, StatusMenu::kHookFailed);
  EXPECT_FALSE(mac->alerts.waiting()->informative.empty());
  EXPECT_EQ(mac->alerts.waiting()->buttons.size(), 1u);
}

TEST_F(StatusMenuTest, RestartConsentRefusedIsExplainedReadyIsNot) {
  build({{"appleEvents", {{"consent", {{"com.apple.loginwindow", "asks"}}},
                           {"onAsk", {{"com.apple.loginwindow", "refused"}}}}}});
  choose({"Your iPad/iPhone Can", "Restart This Mac"});
  EXPECT_EQ(mac->defaults.boolean("restart.allowed"), true);
  ASSERT_TRUE(mac->alerts.waiting());
  EXPECT_EQ(mac->alerts.waiting()->message, "macOS is not letting Vantrel Zidaz restart this Mac");
  ASSERT_TRUE(mac->alerts.answer("Open System Settings"));
  EXPECT_EQ(mac->mac.section("workspace")["opened"].back(),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation");
  EXPECT_EQ(mac->defaults.boolean("restart.allowed"), true) << "stays on whatever the consent";
  choose({"Your iPad/iPhone Can", "Restart This Mac"});
  EXPECT_EQ(mac->defaults.boolean("restart.allowed"), false);

  build({{"appleEvents", {{"consent", {{"com.apple.loginwindow", "granted"}}}}}});
  choose({"Your iPad/iPhone Can", "Restart This Mac"});
  EXPECT_EQ(mac->defaults.boolean("restart.allowed"), true);
  EXPECT_TRUE(mac->journal.entries("alerts").empty());
}

TEST_F(StatusMenuTest, OpenAtLoginAndItsFailure) {
  choose({"Settings", "Open at Login"});
  EXPECT_EQ(mac->mac.section("loginItems")["status"], "enabled");
  choose({"Settings", "Open at Login"});
  EXPECT_EQ(mac->mac.section("loginItems")["status"], "notRegistered");
  EXPECT_EQ(mac->defaults.boolean("login.wanted"), false);

  mac->mac.change([](JSON& model) { model["loginItems"]["error"] = "Operation not permitted"; });
  choose({"Settings", "Open at Login"});
  ASSERT_TRUE(mac->alerts.waiting());
  EXPECT_EQ(mac->alerts.waiting()->message, "Could not change whether Vantrel Zidaz opens at login");
  EXPECT_EQ(mac->alerts.waiting()->informative, "Operation not permitted");
  EXPECT_EQ(mac->defaults.boolean("login.wanted"), true) << "the wish is kept";
  EXPECT_TRUE(mac->effects("application").empty()) << "not activated first";
}

TEST_F(StatusMenuTest, DisconnectAllCancelledKeepsTheKeyConfirmedRelaunches) {
  choose({"Settings", "Disconnect All iPads and iPhones…"});
  ASSERT_TRUE(mac->alerts.answer("Cancel"));
  EXPECT_EQ(agent->config().key, kKey);
  EXPECT_EQ(mac->effects("application"), std::vector<std::string>{"activate"});

  hear("iPad");
  choose({"Settings", "Disconnect All iPads and iPhones…"});
  ASSERT_TRUE(mac->alerts.answer("Disconnect All"));
  EXPECT_NE(agent->config().key, kKey);
  EXPECT_TRUE(agent->devices().empty());
  EXPECT_EQ(mac->effects("application"),
            (std::vector<std::string>{"activate", "activate", "relaunch", "terminate"}));
  EXPECT_EQ(mac->terminations, 1);
}

TEST_F(StatusMenuTest, DisconnectAllThatCannotSaveTheKeySaysSo) {
  std::filesystem::remove_all(mac->platform.supportFolder());
  writeFileAtomically(mac->platform.supportFolder(), "a file where the folder should be");
  choose({"Settings", "Disconnect All iPads and iPhones…"});
  ASSERT_TRUE(mac->alerts.answer(size_t{0}));
  ASSERT_TRUE(mac->alerts.waiting());
  EXPECT_NE(mac->alerts.waiting()->informative.find("could not be saved"), std::string::npos);
  EXPECT_EQ(mac->terminations, 0);
}

TEST_F(StatusMenuTest, SwitchingInputOffReleasesAHeldButton) {
  build({{"accessibility", {{"trusted", true}}}});
  input->perform(JSON::array({{{"t", "down"}}}));
  dispatcher.runUntilIdle();
  const size_t before = mac->journal.entries("inputEvents").size();
  choose({"Your iPad/iPhone Can", "Use the Trackpad and Keyboard"});
  EXPECT_EQ(mac->defaults.boolean("input.allowed"), false);
  const auto events = mac->journal.entries("inputEvents");
  ASSERT_GT(events.size(), before) << "the held button is let go";
  choose({"Your iPad/iPhone Can", "Use the Trackpad and Keyboard"});
  EXPECT_EQ(mac->defaults.boolean("input.allowed"), true);
  EXPECT_EQ(mac->journal.entries("inputEvents").size(), events.size()) << "switching on releases nothing";
}

TEST_F(StatusMenuTest, KeyboardControlPromptsUntilTrustedThenOpensSettings) {
  choose({"Allow Keyboard and Window Control…"});
  EXPECT_EQ(mac->effects("accessibility"), std::vector<std::string>{"prompt"});
  build({{"accessibility", {{"trusted", true}}}});
  choose({"Your iPad/iPhone Can", "Keyboard and Window Control"});
  EXPECT_EQ(mac->mac.section("workspace")["opened"].back(),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
}

// The menu with the self-update check: its two items only with a feed, and the update item following
// the pending release.
TEST_F(StatusMenuTest, UpdateItemsOnlyWithAFeed) {
  for (const bool feed : {false, true}) {
    SCOPED_TRACE(feed);
    JSON info = {{"CFBundleShortVersionString", "1.0.0"}};
    if (feed) info["VantrelUpdateURL"] = "https://updates.vantrel.invalid/download/version.json";
    build({{"accessibility", {{"trusted", true}}}, {"application", {{"info", info}}}});
    UpdateInstaller installer(mac->platform, {.temporaryFolder = mac->home.path()});
    UpdateModel model(mac->platform, dispatcher, *queue, installer);
    testing::FakePresenter presenter;
    UpdateWindow window(mac->platform, presenter, model);
    UpdateCheck check(mac->platform, dispatcher, *queue, window);
    menu = std::make_unique<StatusMenu>(*agent, *input, *queue, &check);
    menu->menuWillOpen();

    std::vector<std::string> titles, settings;
    for (const auto& entry : menu->items()) titles.push_back(entry.separator ? "-" : entry.title);
    const auto settingsMenu = item({"Settings"})->submenu;
    for (const auto& entry : settingsMenu) settings.push_back(entry.separator ? "-" : entry.title);
    std::vector<std::string> expected{"Vantrel Zidaz 1.0.0", "Starting", "Allow Keyboard and Window Control…",
                                      "Update Available…", "Continue Setup…", "-", "No iPad/iPhone connected right now",
                                      "Pair an iPad/iPhone…", "Get Vantrel for iPad and iPhone…", "-", "Your iPad/iPhone Can", "Settings", "-"};
    if (feed) expected.push_back("Check for Updates…");
    expected.push_back("Quit Vantrel Zidaz");
    EXPECT_EQ(titles, expected);
    std::vector<std::string> expectedSettings{"Open at Login"};
    if (feed) expectedSettings.push_back("Check for Updates Automatically");
    for (const char* rest : {"-", "Edit Actions…", "Run Setup Again…", "-", "Disconnect All iPads and iPhones…"})
      expectedSettings.push_back(rest);
    EXPECT_EQ(settings, expectedSettings);
    auto update = item({"Update Available…"});
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->hidden);
    EXPECT_EQ(update->symbol, "arrow.down.circle.fill");
    if (!feed) continue;

    EXPECT_TRUE(item({"Settings", "Check for Updates Automatically"})->on);
    choose({"Settings", "Check for Updates Automatically"});
    menu->menuWillOpen();
    EXPECT_FALSE(item({"Settings", "Check for Updates Automatically"})->on);
    EXPECT_EQ(mac->defaults.boolean("updates.automatic"), false);

    menu->pendingReleaseChanged("1.1.0");
    ASSERT_TRUE(item({"Update to 1.1.0…"}));
    EXPECT_FALSE(item({"Update to 1.1.0…"})->hidden);
    // Hiding keeps the last title.
    menu->pendingReleaseChanged(std::nullopt);
    EXPECT_TRUE(item({"Update to 1.1.0…"})->hidden);
    // Nothing pending: the item shows nothing; "Check for Updates…" shows the checking state.
    choose({"Update to 1.1.0…"});
    EXPECT_FALSE(presenter.isOpen("update"));
    item({"Check for Updates…"})->action();
    EXPECT_TRUE(presenter.isOpen("update"));
    EXPECT_EQ(presenter.texts("update")[0], "Checking for updates");
    menu.reset();
  }
}

}  // namespace
}  // namespace zidaz
