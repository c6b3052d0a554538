// The agent with its prompt centre: the hook script run for real with /bin/sh
// and curl against the agent on loopback, the prompts route, the report keys
// and the two prompt actions.

#include "base/crypto.h"
#include "base/file_io.h"
#include "zidaz/trust/pairing_desk.h"
#include "platform/testing/test_mac.h"
#include "http/testing/test_client.h"
#include "zidaz/zidaz.h"
#include "zidaz/testing/paired_key.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zidaz {
namespace {


const char kDenied[] =
    R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"Denied from Vantrel on the iPad/iPhone."},)"
    R"("hookEventName":"PermissionRequest"}})";
const char kAllowed[] = R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";

// What Claude Code writes to the hook's standard input, with the keys the agent does not read.
JSON hookInput(const std::string& tool, JSON toolInput) {
  return {{"session_id", "9f2e-session"},
          {"transcript_path", "/home/anna/.claude/projects/-home-anna-shop/9f2e.jsonl"},
          {"cwd", "/home/anna/shop"},
          {"permission_mode", "default"},
          {"hook_event_name", "PermissionRequest"},
          {"tool_name", tool},
          {"tool_input", std::move(toolInput)}};
}

// One run of the hook script on its own thread, as Claude Code runs it, while the test thread drives the agent.
class ScriptRun {
 public:
  ScriptRun(ToolRunner& tools, const std::filesystem::path& script, std::string input)
      : thread_([this, &tools, request = ToolRequest{"/bin/sh", {script.string()}, 30, std::move(input)}] {
          result_ = tools.run(request);
          done_ = true;
        }) {}
  ~ScriptRun() { thread_.join(); }

  bool done() const { return done_; }
  const ToolResult& result() const { return result_; }

 private:
  ToolResult result_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class ZidazPromptsTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac = std::make_unique<testing::TestMac>(dispatcher);
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;
  int nonce = 0;

  void SetUp() override {
    std::filesystem::create_directories(mac->platform.supportFolder());
    writeFileAtomically(mac->platform.supportFolder() / "config.json",
                        JSON{{"port", 8787}, {"key", kKey}, {"actions", JSON::array()}}.dump());
    desk = PairingDesk::make(dispatcher, mac->panels, mac->application, mac->hostNames);
    agent = Zidaz::make(mac->platform, dispatcher, *desk);
  }

  // Starts the agent on an ephemeral loopback port and writes the hook script for that port, as the launch does.
  uint16_t startListening() {
    const std::string token = agent->config().ensureHookToken(mac->platform.supportFolder());
    agent->config().port = 0;
    agent->start();
    EXPECT_TRUE(dispatcher.runUntil([this] { return agent->server() && agent->server()->localPort() != 0; }));
    const uint16_t port = agent->server()->localPort();
    agent->prompts().hook().writeScript(port, token);
    return port;
  }

  std::map<std::string, std::string> signature(const std::string& method, const std::string& path, const Bytes& body) {
    const std::string time = std::to_string(static_cast<long long>(dispatcher.clock().now()));
    const std::string once = "device-nonce-" + std::to_string(nonce++);
    HTTPRequest request{method, path, {}, body};
    const std::string sign =
        hexString(crypto::hmacSha256(*base64Decode(kKey), RequestVerifier::signedMessage(request, time, once)));
    return {{"x-yorn-time", time}, {"x-yorn-nonce", once}, {"x-yorn-sign", sign}, {"x-yorn-device", "iPad"}};
  }

  // A signed request over loopback, as the device sends it.
  testing::ClientReply deviceRequest(uint16_t port, const std::string& method, const std::string& path,
                                     const Bytes& body = {}) {
    std::string text = method + " " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : signature(method, path, body)) text += name + ": " + value + "\r\n";
    return testing::exchange(port, text + "\r\n" + body,
                             [this](const std::function<bool()>& done) { return dispatcher.runUntil(done); });
  }

  // The script's output once it has ended; the agent runs meanwhile.
  const ToolResult& finish(const ScriptRun& run) {
    EXPECT_TRUE(dispatcher.runUntil([&] { return run.done(); }, 30));
    while (!run.done()) std::this_thread::yield();
    return run.result();
  }

  // The action reply, through the dispatcher directly.
  HTTPResponse action(const JSON& body) {
    std::optional<HTTPResponse> answer;
    agent->handleAction(body.dump(), [&](HTTPResponse response) { answer = std::move(response); });
    dispatcher.runUntilIdle();
    EXPECT_TRUE(answer);
    return answer.value_or(HTTPResponse{});
  }

  // A hook request as the intake hands it over, with the replies it gets.
  std::shared_ptr<std::vector<HTTPResponse>> hold(const JSON& input) {
    auto replies = std::make_shared<std::vector<HTTPResponse>>();
    agent->prompts().setLastSeenByDevice(dispatcher.clock().now());
    agent->prompts().handleHookRequest(input.dump(), [replies](HTTPResponse r) { replies->push_back(std::move(r)); });
    return replies;
  }

  static JSON json(const std::string& body) { return parseJSON(body).value_or(JSON()); }
};

// The whole road: Claude Code runs the script, the device sees the prompt and answers, the script prints the answer.
TEST_F(ZidazPromptsTest, TheHookScriptPrintsTheDevicesAnswer) {
  const uint16_t port = startListening();
  const auto script = agent->prompts().hook().scriptURL();
  const JSON question = {{"questions", JSON::array({JSON{{"question", "Which port?"},
                                                         {"header", "Port"},
                                                         {"multiSelect", false},
                                                         {"options", JSON::array({JSON{{"label", "8080"}}})}}})},
                         {"note", std::string(3000, 'n')}};  // a body of some size
  JSON updated = question;
  updated["answers"] = {{"Which port?", "8080"}};
  JSON withAnswers = json(kAllowed);
  withAnswers["hookSpecificOutput"]["decision"]["updatedInput"] = updated;

  struct Case {
    const char* name;
    JSON input;
    std::optional<JSON> answer;  // the action; none: the deadline passes
    std::string printed;
  };
  const Case cases[] = {
      {"deny", hookInput("Bash", {{"command", "rm -rf /tmp/x"}}), JSON{{"id", "prompt.answer"}, {"value", 0}}, kDenied},
      {"allow", hookInput("Write", {{"file_path", "/home/anna/shop/a.txt"}}), JSON{{"id", "prompt.answer"}, {"value", 1}},
       kAllowed},
      {"allow a question with answers", hookInput("AskUserQuestion", question),
       JSON{{"id", "prompt.answer"}, {"value", 1}, {"answers", {{"Which port?", "8080"}}}}, *writeJSON(withAnswers)},
      {"pass", hookInput("Bash", {{"command", "make"}}), JSON{{"id", "prompt.answer"}, {"value", 2}}, ""},
      {"the deadline", hookInput("Bash", {{"command", "make"}}), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The device asks for anything, even a route that does not exist: it is watching.
    EXPECT_EQ(deviceRequest(port, "GET", "/v1/nothing").status, 404) << c.name;

    ScriptRun run(mac->tools, script, c.input.dump());
    ASSERT_TRUE(dispatcher.runUntil([&] { return !agent->prompts().pendingList().empty() || run.done(); }, 20))
        << c.name;
    ASSERT_FALSE(run.done()) << c.name << ": " << run.result().output;

    // The device sees the held prompt in the prompts route and in the state report.
    auto listed = deviceRequest(port, "GET", "/v1/prompts");
    ASSERT_EQ(listed.status, 200) << c.name;
    JSON prompts = json(listed.body);
    EXPECT_EQ(prompts["ok"], true);
    EXPECT_FALSE(prompts.contains("sessions"));  // this agent has no session monitor
    ASSERT_EQ(prompts["prompts"].size(), 1u) << c.name;
    const JSON& prompt = prompts["prompts"][0];
    EXPECT_EQ(prompt["tool"], c.input["tool_name"]);
    EXPECT_EQ(prompt["project"], "shop");
    EXPECT_EQ(prompt["sessionId"], "9f2e-session");
    EXPECT_EQ(agent->stateReport()["prompts"], prompts["prompts"]);
    const std::string id = prompt["id"];

    if (c.answer) {
      JSON body = *c.answer;
      body["name"] = id;
      auto answered = deviceRequest(port, "POST", "/v1/action", body.dump());
      EXPECT_EQ(answered.status, 200) << c.name;
      EXPECT_EQ(json(answered.body)["state"]["prompts"], JSON::array()) << c.name;
    } else {
      dispatcher.advance(39);
      EXPECT_FALSE(run.done());
      dispatcher.advance(1);
    }
    const ToolResult& result = finish(run);
    EXPECT_EQ(result.output, c.printed) << c.name;
    EXPECT_EQ(result.exitStatus, 0) << c.name;
    EXPECT_EQ(result.errors, "") << c.name;
    EXPECT_TRUE(agent->prompts().pendingList().empty()) << c.name;
  }
}

// With nobody watching, a wrong token or the agent gone, the script prints nothing and Claude Code asks on the Mac.
TEST_F(ZidazPromptsTest, TheHookScriptPrintsNothingWhenNobodyAnswers) {
  const uint16_t port = startListening();
  const ClaudeHook& hook = agent->prompts().hook();
  const std::string input = hookInput("Bash", {{"command", "ls"}}).dump();
  auto printsNothing = [&](const char* name) {
    ScriptRun run(mac->tools, hook.scriptURL(), input);
    const ToolResult& result = finish(run);
    EXPECT_EQ(result.output, "") << name;
    EXPECT_EQ(result.exitStatus, 0) << name;
    EXPECT_TRUE(agent->prompts().pendingList().empty()) << name;
  };

  printsNothing("no device ever");
  EXPECT_EQ(deviceRequest(port, "GET", "/v1/state").status, 200);
  dispatcher.advance(12);
  printsNothing("the device went quiet 12 s ago");

  deviceRequest(port, "GET", "/v1/state");
  hook.writeScript(port, std::string(48, '0'));
  printsNothing("a stale token");

  hook.writeScript(port, *agent->config().hookToken);
  agent->server()->stop();
  dispatcher.runUntilIdle();
  printsNothing("the agent stopped listening");
}

TEST_F(ZidazPromptsTest, PromptActionsHoldAnswerAndRefuse) {
  const std::string gone = "That question has already been answered or has timed out.";
  const std::string needs = "prompt.answer needs a prompt and a value";
  struct Refusal {
    JSON body;
    int status;
    std::string error;
  };
  const Refusal refusals[] = {
      {{{"id", "prompt.hold"}}, 404, gone},
      {{{"id", "prompt.hold"}, {"name", "nope"}}, 404, gone},
      {{{"id", "prompt.answer"}, {"name", "nope"}}, 400, needs},
      {{{"id", "prompt.answer"}, {"value", 1}}, 400, needs},
      {{{"id", "prompt.answer"}, {"name", "nope"}, {"value", "1"}}, 400, needs},
      {{{"id", "prompt.answer"}, {"name", "nope"}, {"value", 1}}, 404, gone},
  };
  for (const auto& r : refusals) {
    auto reply = action(r.body);
    EXPECT_EQ(reply.status, r.status) << r.body.dump();
    EXPECT_EQ(json(reply.body)["error"], r.error) << r.body.dump();
  }

  // A hold moves the deadline and answers with the state.
  auto replies = hold(hookInput("Bash", {{"command", "make"}}));
  const std::string id = agent->prompts().pendingList()[0]["id"];
  dispatcher.advance(30);
  auto held = action({{"id", "prompt.hold"}, {"name", id}});
  EXPECT_EQ(held.status, 200);
  EXPECT_EQ(json(held.body)["state"]["prompts"][0]["secondsLeft"], 22);  // limit 52 s without settings

  // Any value but 0 and 2 allows; one the device should not send is logged.
  ::testing::internal::CaptureStderr();
  auto allowed = action({{"id", "prompt.answer"}, {"name", id}, {"value", 5}, {"answers", {{"q", "a"}}}});
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(allowed.status, 200);
  EXPECT_NE(logged.find("Vantrel Zidaz: prompt.answer value 5 taken as allow"), std::string::npos) << logged;
  ASSERT_EQ(replies->size(), 1u);
  EXPECT_EQ((*replies)[0].body, kAllowed);

  auto again = action({{"id", "prompt.answer"}, {"name", id}, {"value", 0}});
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(replies->size(), 1u);

  // "value": true is 1 and allows without a log line; 2.9 is 2 and passes.
  replies = hold(hookInput("Bash", {{"command", "make"}}));
  ::testing::internal::CaptureStderr();
  action({{"id", "prompt.answer"}, {"name", agent->prompts().pendingList()[0]["id"]}, {"value", true}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ((*replies)[0].body, kAllowed);
  replies = hold(hookInput("Bash", {{"command", "make"}}));
  action({{"id", "prompt.answer"}, {"name", agent->prompts().pendingList()[0]["id"]}, {"value", 2.9}});
  ASSERT_EQ(replies->size(), 1u);
  EXPECT_EQ((*replies)[0].body, "");
}

TEST_F(ZidazPromptsTest, TheReportTellsWhetherTheHookIsInstalled) {
  std::filesystem::create_directories(mac->platform.home / ".claude");
  EXPECT_EQ(agent->stateReport()["hookInstalled"], false);
  EXPECT_EQ(agent->stateReport()["prompts"], JSON::array());
  ASSERT_TRUE(agent->prompts().hook().install().ok());
  EXPECT_EQ(agent->stateReport()["hookInstalled"], true);
  EXPECT_NE(readFile(mac->platform.home / ".claude/settings.json")->find("claude-permission-hook.sh"),
            std::string::npos);
  ASSERT_TRUE(agent->prompts().hook().remove().ok());
  EXPECT_EQ(agent->stateReport()["hookInstalled"], false);
}

}  // namespace
}  // namespace zidaz
