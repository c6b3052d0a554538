// The Claude Code session actions through the dispatcher: "session.focus" and "session.reply", with
// the stand-in Claude desktop app and the input performer's paced typing on the manual clock.

#include "base/file_io.h"
#include "claude/claude_sessions.h"
#include "platform/testing/test_mac.h"
#include "zidaz/hubs/testing/action_calls.h"
#include "zidaz/input/input_performer.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace zidaz {
namespace {

class ClaudeActionsTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::unique_ptr<ClaudeSessions> sessions;
  std::unique_ptr<InputPerformer> performer;
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;

  void build(bool withTyping = true) {
    agent.reset();
    mac = std::make_unique<testing::TestMac>(
        dispatcher, JSON{{"accessibility", {{"trusted", true}}},
                         {"workspace", {{"running", JSON::array({{{"pid", ::getpid()}, {"bundle", "com.anthropic.claudefordesktop"}}})}}},
                         {"claudeDesktop", {{"opensSessions", true}, {"receivesReplies", true}}}});
    const auto& home = mac->home.path();
    std::filesystem::create_directories(mac->platform.supportFolder());
    writeFileAtomically(mac->platform.supportFolder() / "config.json",
                        JSON{{"port", 8787}, {"key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}.dump());
    std::filesystem::create_directories(home / ".claude/sessions");
    writeFileAtomically(home / ".claude/sessions/desk.json",
                        JSON{{"pid", ::getpid()}, {"sessionId", "s-desk"}, {"hostSessionId", "local_a1"}}.dump());
    const auto desktop = home / "Library/Application Support/Claude/claude-code-sessions/org/user";
    std::filesystem::create_directories(desktop);
    writeFileAtomically(desktop / "local_a1.json", "{}");
    sessions = std::make_unique<ClaudeSessions>(home, dispatcher.clock(), mac->processProbe);
    performer = std::make_unique<InputPerformer>(mac->platform, dispatcher);
    desk = PairingDesk::make(dispatcher, mac->panels, mac->application, mac->hostNames);
    ZidazComponents components{.sessions = sessions.get()};
    if (withTyping) components.typing = replyTyping(*performer);
    agent = Zidaz::make(mac->platform, dispatcher, *desk, components);
  }

  std::optional<HTTPResponse> action(const JSON& body) { return testing::settledAction(*agent, dispatcher, body); }
  static void expectError(const std::optional<HTTPResponse>& response, int status, const std::string& text) {
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(testing::replyJSON(response)["error"], text);
  }
};

TEST_F(ClaudeActionsTest, ArgumentsAndAbsentTyping) {
  build();
  const char* notFound = "Could not find the app that session runs in.";
  expectError(action({{"id", "session.focus"}}), 404, notFound);
  expectError(action({{"id", "session.focus"}, {"name", "s-gone"}}), 404, notFound);
  const char* needs = "session.reply needs a session and the words to send";
  expectError(action({{"id", "session.reply"}, {"name", "s-desk"}}), 400, needs);
  expectError(action({{"id", "session.reply"}, {"text", "hi"}}), 400, needs);
  expectError(action({{"id", "session.reply"}, {"name", "s-desk"}, {"text", 5}}), 400, needs);
  expectError(action({{"id", "session.reply"}, {"name", "s-desk"}, {"text", " "}}), 400,
              "There is nothing to send to that session.");
  EXPECT_TRUE(mac->journal.entries("workspace").empty());

  auto focused = action({{"id", "session.focus"}, {"name", "s-desk"}});
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->status, 200);
  EXPECT_TRUE(testing::replyJSON(focused)["state"].is_object());

  // Without the input performer there is nothing to type with.
  build(false);
  expectError(action({{"id", "session.reply"}, {"name", "s-desk"}, {"text", "hi"}}), 404, "unknown action");
}

// The keys typed, and when each key went down.
struct Typed {
  std::vector<std::string> keys;
  std::vector<double> downs;
};

Typed typedKeys(const testing::TestMac& mac) {
  Typed typed;
  for (const auto& entry : mac.journal.entries("inputEvents")) {
    typed.keys.push_back(entry.effect + " " + entry.details.dump());
    if (entry.effect == "keyDown") typed.downs.push_back(entry.time);
  }
  return typed;
}

// "ok", Shift+Return, "thanks", Return: each chunk followed by its 3 ms, the keys at once.
void expectReplyTyped(const testing::TestMac& mac) {
  const Typed typed = typedKeys(mac);
  EXPECT_EQ(typed.keys, (std::vector<std::string>{
                            R"(keyDown {"flags":0,"keyCode":0,"text":"ok"})", R"(keyUp {"flags":0,"keyCode":0,"text":"ok"})",
                            R"(keyDown {"flags":131072,"keyCode":36})", R"(keyUp {"flags":131072,"keyCode":36})",
                            R"(keyDown {"flags":0,"keyCode":0,"text":"thanks"})",
                            R"(keyUp {"flags":0,"keyCode":0,"text":"thanks"})", R"(keyDown {"flags":0,"keyCode":36})",
                            R"(keyUp {"flags":0,"keyCode":36})"}));
  ASSERT_EQ(typed.downs.size(), 4u);
  const double pause = InputPerformer::kChunkPause;
  EXPECT_NEAR(typed.downs[1] - typed.downs[0], pause, 1e-6);
  EXPECT_NEAR(typed.downs[2] - typed.downs[1], 0, 1e-6);
  EXPECT_NEAR(typed.downs[3] - typed.downs[2], pause, 1e-6);
  ASSERT_EQ(mac.journal.entries("claudeDesktop").size(), 2u);
  EXPECT_EQ(mac.journal.entries("claudeDesktop")[0].effect, "focusSession");
  EXPECT_EQ(mac.journal.entries("claudeDesktop")[1].effect, "receiveReply");
}

TEST_F(ClaudeActionsTest, AReplyIsTypedPacedAndAnsweredWithTheState) {
  build();
  auto reply = action({{"id", "session.reply"}, {"name", "s-desk"}, {"text", "ok\nthanks"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_TRUE(testing::replyJSON(reply)["state"].is_object());
  expectReplyTyped(*mac);
}

// As the device sends it: a signed request over loopback to the agent's own server.
TEST_F(ClaudeActionsTest, OverLoopbackAReplyReachesTheDesktopSession) {
  build();
  agent->config().port = 0;  // an ephemeral port
  agent->start();
  ASSERT_TRUE(dispatcher.runUntil([this] { return agent->server() && agent->server()->localPort() != 0; }));
  JSON reply = testing::signedLoopbackCall(*agent, dispatcher, agent->server()->localPort(), "POST", "/v1/action",
                                           JSON{{"id", "session.reply"}, {"name", "s-desk"}, {"text", "ok\nthanks"}}.dump(),
                                           "reply-nonce");
  EXPECT_EQ(reply["status"], 200) << reply;
  EXPECT_TRUE(reply["state"].is_object());
  expectReplyTyped(*mac);
}

}  // namespace
}  // namespace zidaz
