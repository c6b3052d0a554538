#include "base/file_io.h"
#include "base/notification_center.h"
#include "zidaz/custom_actions.h"
#include "zidaz/trust/pairing_desk.h"
#include "platform/testing/test_mac.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zidaz {
namespace {

class ActionsTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  JSON description = {{"hostNames", {{"computerName", "Studio"}}}};
  std::unique_ptr<testing::TestMac> mac;
  NotificationCenter notifications;
  std::vector<std::string> setupSteps;
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;
  int replies = 0;

  void SetUp() override {
    notifications.addObserver("vantrelShowSetupStep", [this](const std::string& step) { setupSteps.push_back(step); });
    build();
  }

  void build() {
    agent.reset();
    mac = std::make_unique<testing::TestMac>(dispatcher, description);
    std::filesystem::create_directories(mac->platform.supportFolder());
    writeFileAtomically(mac->platform.supportFolder() / "config.json", JSON{
        {"port", 8787}, {"key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},
        {"actions", {{{"id", "sh"}, {"title", "Sleep"}, {"kind", "shell"}, {"command", "echo '  slept '"}, {"icon", "moon"}},
                     {{"id", "web"}, {"title", "Docs"}, {"kind", "url"}, {"command", "https://example.com/a"}}}}}.dump());
    desk = PairingDesk::make(dispatcher, mac->panels, mac->application, mac->hostNames);
    agent = Zidaz::make(mac->platform, dispatcher, *desk, {.notifications = &notifications});
  }

  // Sends the action and runs the queues until it has replied (not past its delays).
  std::optional<HTTPResponse> send(const JSON& body) {
    std::optional<HTTPResponse> answer;
    agent->handleAction(body.dump(), [&](HTTPResponse response) {
      ++replies;
      answer = std::move(response);
    });
    dispatcher.runUntilIdle();
    return answer;
  }
  JSON json(const std::optional<HTTPResponse>& response) {
    return response ? parseJSON(response->body).value_or(JSON()) : JSON();
  }

  // The tools the stand-in Mac ran, as the stand-in tools recorded them.
  std::vector<JSON> toolCalls() {
    std::vector<JSON> calls;
    std::ifstream file(mac->home.path() / "journal.jsonl");
    for (std::string line; std::getline(file, line);) {
      JSON entry = JSON::parse(line);
      if (entry["service"] == "tools") calls.push_back({{"tool", entry["effect"]}, {"arguments", entry["details"]["arguments"]}});
    }
    return calls;
  }
};

TEST_F(ActionsTest, SavingKeepsShellCommandsFromTheMac) {
  JSON entries = JSON::array({
      {{"id", "web"}, {"kind", "url"}, {"title", std::string(50, 't')}, {"command", "https://example.com/b"}},
      {{"id", "sh"}, {"kind", "shell"}, {"title", "Renamed"}, {"command", "rm -rf ~"}, {"icon", "star"}},
      {{"id", "new-shell"}, {"kind", "shell"}, {"title", "T"}, {"command", "date"}},
      {{"id", "empty-link"}, {"kind", "url"}, {"title", "T"}, {"command", ""}},
      JSON::object(),
      {{"id", 5}, {"kind", "app"}, {"title", "T"}, {"command", "com.example"}},
      {{"id", std::string(70, 'i')}, {"kind", "app"}, {"title", "App"}, {"command", "com.example.app"}},
      {{"id", "sc"}, {"kind", "shortcut"}, {"title", "Morning"}, {"command", std::string(310, 'c')}, {"icon", 3}},
  });
  auto reply = send({{"id", "actions.save"}, {"actions", entries}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  const auto& saved = agent->config().actions;
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[0], (CustomAction{"web", std::string(40, 't'), "url", "https://example.com/b", std::nullopt}));
  EXPECT_EQ(saved[1], (CustomAction{"sh", "Renamed", "shell", "echo '  slept '", "star"}));
  EXPECT_EQ(saved[2].id, std::string(64, 'i'));
  EXPECT_EQ(saved[3].command, std::string(300, 'c'));
  EXPECT_FALSE(saved[3].icon);
  EXPECT_EQ(ZidazConfig::load(mac->platform.supportFolder()).actions, saved);
  EXPECT_EQ(json(reply)["state"]["actions"].size(), 4u);
  EXPECT_FALSE(json(reply)["state"]["actions"][1].contains("command"));

  // A list without the shell action removes it; only the first 40 entries are looked at.
  JSON many = JSON::array();
  for (int i = 0; i < 45; ++i) many.push_back({{"id", "a" + std::to_string(i)}, {"kind", "app"}, {"title", "T"}, {"command", "b"}});
  send({{"id", "actions.save"}, {"actions", many}});
  ASSERT_EQ(agent->config().actions.size(), 40u);
  EXPECT_EQ(agent->config().actions.back().id, "a39");
  EXPECT_FALSE(findCustomAction(agent->config().actions, "sh"));
}

TEST_F(ActionsTest, SavingRefusesWhatItCannotStore) {
  for (const JSON& body : {JSON{{"id", "actions.save"}}, JSON{{"id", "actions.save"}, {"actions", {1, 2}}},
                           JSON{{"id", "actions.save"}, {"actions", "x"}}}) {
    auto reply = send(body);
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(json(reply)["error"], "actions.save needs actions");
  }
  // config.json cannot be written: the change is refused, not reported as saved.
  auto support = mac->platform.supportFolder();
  std::filesystem::remove_all(support);
  writeFileAtomically(support, "a file where the folder should be");
  auto before = agent->config().actions;
  auto reply = send({{"id", "actions.save"}, {"actions", JSON::array()}});
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(json(reply)["error"], "The Mac could not save your actions. Nothing was changed.");
  EXPECT_EQ(agent->config().actions, before);
}

TEST_F(ActionsTest, RunningEachKind) {
  auto run = [&](const CustomAction& action) { return runCustomAction(action, mac->tools, mac->paths, 2); };
  struct Case {
    CustomAction action;
    bool succeeded;
    std::string output;
    std::vector<JSON> tools;
  };
  const Case cases[] = {
      {{"a", "T", "shortcut", "Morning", {}}, true, "", {{{"tool", "shortcuts"}, {"arguments", {"run", "Morning"}}}}},
      {{"a", "T", "app", "com.apple.Safari", {}}, true, "", {{{"tool", "open"}, {"arguments", {"-b", "com.apple.Safari"}}}}},
      {{"a", "T", "url", "HTTPS://example.com/x?y=1", {}}, true, "", {{{"tool", "open"}, {"arguments", {"HTTPS://example.com/x?y=1"}}}}},
      {{"a", "T", "url", "ftp://example.com/x", {}}, false, "Only web links can be opened.", {}},
      {{"a", "T", "url", "file:///etc/passwd", {}}, false, "Only web links can be opened.", {}},
      {{"a", "T", "url", "https://exa mple.com", {}}, false, "Only web links can be opened.", {}},
      {{"a", "T", "shell", "printf '  hello\\n\\n'", {}}, true, "hello", {}},
      {{"a", "T", "shell", "echo oops >&2; exit 1", {}}, false, "oops", {}},
      {{"a", "T", "shell", "pmset displaysleepnow", {}}, true, "", {{{"tool", "pmset"}, {"arguments", {"displaysleepnow"}}}}},
      {{"a", "T", "anything", "echo other kinds run in the shell", {}}, true, "other kinds run in the shell", {}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(mac->home.path() / "journal.jsonl");
    auto result = run(c.action);
    EXPECT_EQ(result.succeeded, c.succeeded) << c.action.command;
    EXPECT_EQ(result.output, c.output) << c.action.command;
    EXPECT_EQ(toolCalls(), c.tools) << c.action.command;
  }

  auto big = run({"a", "T", "shell", "head -c 3000000 /dev/zero | tr '\\0' x", {}});
  EXPECT_TRUE(big.succeeded);
  EXPECT_EQ(big.output, std::string(400, 'x'));

  auto slow = run({"a", "T", "shell", "sleep 30 & sleep 30", {}});
  EXPECT_FALSE(slow.succeeded);
  EXPECT_EQ(slow.output, "Timed out after 20 seconds");
}

TEST_F(ActionsTest, RunRepliesWithItsOutputAndTheState) {
  auto reply = send({{"id", "action.run"}, {"name", "sh"}});
  ASSERT_TRUE(reply);
  JSON body = json(reply);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["output"], "slept");
  EXPECT_EQ(body["state"]["name"], "Studio");
  for (const JSON& bad : {JSON{{"id", "action.run"}}, JSON{{"id", "action.run"}, {"name", "SH"}}}) {
    auto refused = send(bad);
    EXPECT_EQ(refused->status, 404);
    EXPECT_EQ(json(refused)["error"], "no action with that name on this Mac");
  }
  EXPECT_EQ(replies, 3);
}

TEST_F(ActionsTest, RestartAndShutDownFollowTheSwitchAndTheConsent) {
  struct Case {
    const char* action;
    std::optional<bool> allowed;
    const char* consent;
    int status;
    std::string error;
    bool setupOpened;
    const char* event;
  };
  const Case cases[] = {
      {"mac.restart", std::nullopt, "granted", 403,
       "Restarting from the iPad/iPhone is turned off. On the Mac, choose Your iPad/iPhone Can \u203A Restart This Mac in the Vantrel Zidaz menu.",
       false, nullptr},
      {"mac.shutdown", false, "granted", 403,
       "Shutting down from the iPad/iPhone is turned off. On the Mac, choose Your iPad/iPhone Can \u203A Restart This Mac in the Vantrel Zidaz menu.",
       false, nullptr},
      {"mac.restart", true, "asks", 403,
       "Restarting needs one more yes on the Mac. Vantrel Zidaz's setup is open there on that step.", true, nullptr},
      {"mac.shutdown", true, "refused", 403,
       "Shutting down needs one more yes on the Mac. Vantrel Zidaz's setup is open there on that step.", true, nullptr},
      {"mac.restart", true, "granted", 200, "", false, "rest"},
      {"mac.shutdown", true, "granted", 200, "", false, "shut"},
  };
  for (const auto& c : cases) {
    description["appleEvents"] = {{"consent", {{"com.apple.loginwindow", c.consent}}}};
    build();
    setupSteps.clear();
    if (c.allowed) mac->defaults.set("restart.allowed", *c.allowed);
    auto reply = send({{"id", c.action}});
    ASSERT_TRUE(reply) << c.action;
    EXPECT_EQ(reply->status, c.status) << c.action << " " << c.consent;
    if (c.status == 200) EXPECT_EQ(reply->body, R"({"ok":true})");
    else EXPECT_EQ(json(reply)["error"], c.error);
    EXPECT_EQ(setupSteps, c.setupOpened ? std::vector<std::string>{"restart"} : std::vector<std::string>{});
    dispatcher.advance(1.4);
    EXPECT_TRUE(mac->journal.entries("appleEvents").empty());
    dispatcher.advance(0.1);
    auto sent = mac->journal.entries("appleEvents");
    if (!c.event) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].details["target"], "com.apple.loginwindow");
    EXPECT_EQ(sent[0].details["class"], "aevt");
    EXPECT_EQ(sent[0].details["id"], c.event);
  }
}

TEST_F(ActionsTest, ScreenshotPressesTheChordWhenTrusted) {
  auto refused = send({{"id", "mac.screenshot"}});
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(json(refused)["error"], "Taking a screenshot needs Keyboard and window control for Vantrel Zidaz on the Mac.");
  EXPECT_TRUE(mac->journal.entries("inputEvents").empty());

  description["accessibility"] = {{"trusted", true}};
  build();
  auto reply = send({{"id", "mac.screenshot"}});
  EXPECT_EQ(reply->body, R"({"ok":true})");
  auto keys = mac->journal.entries("inputEvents");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].effect, "keyDown");
  EXPECT_EQ(keys[1].effect, "keyUp");
  for (const auto& key : keys) {
    EXPECT_EQ(key.details["keyCode"], 20);
    EXPECT_EQ(key.details["flags"], 0x120000);
  }
}

}  // namespace
}  // namespace zidaz
