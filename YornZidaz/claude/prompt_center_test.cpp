#include "claude/prompt_center.h"

#include "base/file_io.h"
#include "base/temporary_folder.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

// What Claude Code sends a PermissionRequest hook, with the keys the agent does not read.
JSON hookInput(const std::string& tool, JSON toolInput) {
  return {{"session_id", "5d1c6e2a-session"},
          {"transcript_path", "/home/anna/.claude/projects/-home-anna-app/5d1c6e2a.jsonl"},
          {"cwd", "/home/anna/app"},
          {"permission_mode", "default"},
          {"hook_event_name", "PermissionRequest"},
          {"tool_name", tool},
          {"tool_input", std::move(toolInput)}};
}

JSON question(const std::string& text, int options, JSON multiSelect = nullptr) {
  JSON list = JSON::array();
  for (int i = 0; i < options; ++i)
    list.push_back({{"label", "option " + std::to_string(i)}, {"description", "about " + std::to_string(i)}});
  JSON object = {{"question", text}, {"header", "Pick"}, {"options", list}};
  if (!multiSelect.is_null()) object["multiSelect"] = multiSelect;
  return object;
}

class PromptCenterTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  TemporaryFolder home;
  std::shared_ptr<PromptCenter> center =
      PromptCenter::make(dispatcher, ClaudeHook(home.path(), home.path() / "Library/Application Support/YornZidaz"));

  struct HookCall {
    std::vector<HTTPResponse> replies;
  };
  std::vector<std::shared_ptr<HookCall>> calls;

  // Posts a hook request as the intake does; the replies it gets, now or later, land in the result.
  std::shared_ptr<HookCall> post(const std::string& body) {
    auto call = std::make_shared<HookCall>();
    center->handleHookRequest(body, [call](HTTPResponse response) { call->replies.push_back(std::move(response)); });
    calls.push_back(call);
    return call;
  }
  std::shared_ptr<HookCall> post(const JSON& input) { return post(input.dump()); }

  void deviceSeen(double secondsAgo = 0) { center->setLastSeenByDevice(dispatcher.clock().now() - secondsAgo); }

  // Sets the "timeout" of our hook in Claude Code's settings (none: no settings file).
  void hookTimeout(std::optional<double> seconds) {
    std::filesystem::create_directories(home.path() / ".claude");
    std::filesystem::remove(center->hook().settingsURL());
    if (!seconds) return;
    JSON entry = {{"hooks", JSON::array({JSON{{"type", "command"},
                                              {"command", center->hook().quotedScriptPath()},
                                              {"timeout", *seconds}}})}};
    ASSERT_TRUE(writeFileAtomically(center->hook().settingsURL(),
                                    JSON{{"hooks", {{"PermissionRequest", JSON::array({entry})}}}}.dump()));
  }

  JSON only() {
    JSON list = center->pendingList();
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? JSON::object() : list[0];
  }
  std::string onlyID() { return only().value("id", ""); }

  static bool isEmptyReply(const HTTPResponse& reply) {
    return reply.status == 200 && reply.body.empty() && reply.contentType == "application/json";
  }
};

TEST_F(PromptCenterTest, HoldsOnlyWhileADeviceWatchesAndTheInputNamesATool) {
  // No device ever, and one 12 s ago: answered at once with the empty reply.
  for (std::optional<double> ago : {std::optional<double>(), std::optional<double>(12.0)}) {
    if (ago) deviceSeen(*ago);
    auto call = post(hookInput("Bash", {{"command", "ls"}}));
    ASSERT_EQ(call->replies.size(), 1u);
    EXPECT_TRUE(isEmptyReply(call->replies[0]));
    EXPECT_TRUE(center->pendingList().empty());
  }

  deviceSeen(11.9);
  for (const char* body : {"not json", "[1]", R"({"tool_input": {}})", R"({"tool_name": 7})", ""}) {
    auto call = post(std::string(body));
    ASSERT_EQ(call->replies.size(), 1u) << body;
    EXPECT_TRUE(isEmptyReply(call->replies[0])) << body;
  }
  EXPECT_TRUE(center->pendingList().empty());

  auto held = post(hookInput("Bash", {{"command", "ls"}}));
  EXPECT_TRUE(held->replies.empty());
  EXPECT_EQ(center->pendingList().size(), 1u);
}

TEST_F(PromptCenterTest, HeldPromptsShowTheirDeviceForm) {
  deviceSeen();
  post(hookInput("Bash", {{"command", "rm -rf build"}, {"description", "Clean"}}));
  dispatcher.advance(0.01);
  JSON shown = only();
  const std::string id = shown["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(shown, JSON({{"id", id},
                         {"tool", "Bash"},
                         {"summary", "rm -rf build"},
                         {"project", "app"},
                         {"sessionId", "5d1c6e2a-session"},
                         {"secondsLeft", 39}}));

  // Without "cwd" and "session_id": an empty project, and neither session key.
  center->pass(id);
  JSON input = hookInput("Edit", {{"file_path", "/home/anna/app/main.cpp"}});
  input.erase("cwd");
  input.erase("session_id");
  post(input);
  shown = only();
  EXPECT_EQ(shown["project"], "");
  EXPECT_EQ(shown["summary"], "/home/anna/app/main.cpp");
  EXPECT_FALSE(shown.contains("session"));
  EXPECT_FALSE(shown.contains("sessionId"));

  // A folder path with a trailing slash still names its folder.
  center->pass(shown["id"]);
  input["cwd"] = "/home/anna/web/";
  post(input);
  EXPECT_EQ(only()["project"], "web");
}

// How long a prompt waits comes from its tool and Claude Code's hook timeout.
TEST_F(PromptCenterTest, WaitsAndLimitsFollowTheHookTimeout) {
  struct Case {
    const char* tool;
    std::optional<double> hookTimeout;
    int secondsLeft;  // a moment after arrival
    int afterHolds;   // seconds left after holding 250 s in
  };
  const Case cases[] = {
      {"Bash", 300, 39, 42},                       // limit 292
      {"AskUserQuestion", 300, 89, 42},
      {"AskUserQuestion", std::nullopt, 51, -1},   // default 60: limit 52
      {"Bash", std::nullopt, 39, -1},
      {"Bash", 28, 19, -1},                        // limit 20
      {"Bash", 10, 9, -1},                         // never past what Claude Code waits for
      {"Bash", 1000, 39, 42},                      // never past the script's own curl limit of 295 s
  };
  for (const auto& c : cases) {
    hookTimeout(c.hookTimeout);
    deviceSeen();
    auto call = post(hookInput(c.tool, {{"command", "make"}}));
    dispatcher.advance(0.01);
    EXPECT_EQ(only()["secondsLeft"], c.secondsLeft) << c.tool << " " << c.hookTimeout.value_or(-1);
    const std::string id = onlyID();
    if (c.afterHolds >= 0) {
      // Hold every 30 s up to 250 s in: the deadline stops at the limit.
      for (int at = 30; at <= 250; at += 30) {
        dispatcher.advance(30);
        ASSERT_TRUE(center->hold(id)) << c.tool << " at " << at;
      }
      dispatcher.advance(10 - 0.01);  // 250 s after arrival
      EXPECT_EQ(only()["secondsLeft"], c.afterHolds) << c.tool << " " << c.hookTimeout.value_or(-1);
    }
    dispatcher.advance(300);
    EXPECT_TRUE(center->pendingList().empty());
    ASSERT_EQ(call->replies.size(), 1u);
    EXPECT_TRUE(isEmptyReply(call->replies[0]));
  }
}

TEST_F(PromptCenterTest, HoldExtendsWithinTheLimitAndNeverShortens) {
  deviceSeen();
  post(hookInput("Bash", {{"command", "make"}}));  // 40 s wait, limit 60 - 8 = 52 s without settings
  const std::string id = onlyID();
  dispatcher.advance(10);  // 30 s left
  EXPECT_TRUE(center->hold(id));
  EXPECT_EQ(only()["secondsLeft"], 42);  // 60 s from now would pass the limit of 52
  hookTimeout(300);

  post(hookInput("Bash", {{"command", "make"}}));  // limit 292
  const std::string second = center->pendingList()[1]["id"];
  dispatcher.advance(10);
  EXPECT_TRUE(center->hold(second));
  EXPECT_EQ(center->pendingList()[1]["secondsLeft"], 60);
  dispatcher.advance(10);
  EXPECT_TRUE(center->hold(second));  // a second hold soon after does not add up
  EXPECT_EQ(center->pendingList()[1]["secondsLeft"], 60);

  deviceSeen();
  post(hookInput("AskUserQuestion", {{"questions", JSON::array({question("Which?", 2)})}}));
  const std::string asked = center->pendingList()[2]["id"];
  EXPECT_TRUE(center->hold(asked));  // 90 s left: a hold changes nothing
  EXPECT_EQ(center->pendingList()[2]["secondsLeft"], 90);

  EXPECT_FALSE(center->hold("no-such-prompt"));
}

TEST_F(PromptCenterTest, TheDeadlinePassesThePromptBackExactlyOnce) {
  hookTimeout(300);
  deviceSeen();
  auto first = post(hookInput("Bash", {{"command", "one"}}));
  auto second = post(hookInput("Bash", {{"command", "two"}}));
  JSON list = center->pendingList();
  const std::string one = list[0]["id"], two = list[1]["id"];
  EXPECT_EQ(list[1]["summary"], "two");  // arrival order

  dispatcher.advance(30);
  ASSERT_TRUE(center->hold(two));  // now due 90 s after arrival
  dispatcher.advance(9.9);
  EXPECT_TRUE(first->replies.empty());
  dispatcher.advance(0.2);
  ASSERT_EQ(first->replies.size(), 1u);
  EXPECT_TRUE(isEmptyReply(first->replies[0]));
  // The held one's timer moved with its deadline.
  EXPECT_TRUE(second->replies.empty());
  EXPECT_EQ(onlyID(), two);
  EXPECT_FALSE(center->answer(one, true, std::nullopt));

  dispatcher.advance(50);
  ASSERT_EQ(second->replies.size(), 1u);
  EXPECT_TRUE(isEmptyReply(second->replies[0]));
  EXPECT_FALSE(center->pass(two));
  dispatcher.advance(600);
  EXPECT_EQ(first->replies.size(), 1u);
  EXPECT_EQ(second->replies.size(), 1u);
}

TEST_F(PromptCenterTest, AnswersWriteTheHookReply) {
  const JSON askInput = {{"questions", JSON::array({question("Which database?", 2)})}, {"answers", {{"old", "x"}}}};
  const PromptCenter::Answers answers = {{"Which database?", "Postgres"}};
  struct Case {
    const char* name;
    const char* tool;
    JSON input;
    int value;  // 0 deny, 1 allow, 2 pass
    std::optional<PromptCenter::Answers> answers;
    std::string body;
  };
  const Case cases[] = {
      {"allow", "Bash", {{"command", "ls"}}, 1, answers,
       R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})"},
      {"deny", "Bash", {{"command", "ls"}}, 0, std::nullopt,
       R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"Denied from Vantrel on the iPad/iPhone."},)"
       R"("hookEventName":"PermissionRequest"}})"},
      {"question allowed with answers", "AskUserQuestion", askInput, 1, answers,
       R"({"hookSpecificOutput":{"decision":{"behavior":"allow","updatedInput":{"answers":{"Which database?":)"
       R"("Postgres"},"questions":[{"header":"Pick","options":[{"description":"about 0","label":"option 0"},)"
       R"({"description":"about 1","label":"option 1"}],"question":"Which database?"}]}},)"
       R"("hookEventName":"PermissionRequest"}})"},
      {"question allowed without answers", "AskUserQuestion", askInput, 1, PromptCenter::Answers{},
       R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})"},
      {"question denied with answers", "AskUserQuestion", askInput, 0, answers,
       R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"Denied from Vantrel on the iPad/iPhone."},)"
       R"("hookEventName":"PermissionRequest"}})"},
      {"pass", "Bash", {{"command", "ls"}}, 2, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    deviceSeen();
    auto call = post(hookInput(c.tool, c.input));
    const std::string id = onlyID();
    bool found = c.value == 2 ? center->pass(id) : center->answer(id, c.value != 0, c.answers);
    EXPECT_TRUE(found) << c.name;
    ASSERT_EQ(call->replies.size(), 1u) << c.name;
    EXPECT_EQ(call->replies[0].status, 200) << c.name;
    EXPECT_EQ(call->replies[0].contentType, "application/json") << c.name;
    EXPECT_EQ(call->replies[0].body, c.body) << c.name;
    EXPECT_TRUE(center->pendingList().empty()) << c.name;

    // Once answered, a prompt is gone for every later answer and for its timer.
    EXPECT_FALSE(center->answer(id, true, std::nullopt)) << c.name;
    EXPECT_FALSE(center->resolve(id, PromptCenter::Decision::pass, std::nullopt)) << c.name;
    dispatcher.advance(100);
    EXPECT_EQ(call->replies.size(), 1u) << c.name;
  }
}

TEST_F(PromptCenterTest, SummariesTakeTheFirstTextThatExists) {
  const std::string long400(400, 'x');
  struct Case {
    const char* tool;
    JSON input;
    std::string summary;
  };
  const Case cases[] = {
      {"Bash", {{"command", "npm test"}, {"description", "Run"}}, "npm test"},
      {"Edit", {{"file_path", "/a/b.txt"}, {"old_string", "x"}}, "/a/b.txt"},
      {"WebFetch", {{"url", "https://example.com/"}, {"prompt", "read"}}, "https://example.com/"},
      {"Bash", {{"command", 5}, {"file_path", "/f"}}, "/f"},
      {"Glob", {{"pattern", "**/*.h"}, {"n", 1}}, R"({"n":1,"pattern":"**\/*.h"})"},
      {"Glob", JSON::object(), ""},
      {"Glob", "not an object", ""},
      {"Glob", nullptr, ""},
      {"AskUserQuestion", {{"questions", JSON::array({question("Ship it?", 2), question("Later?", 1)})}}, "Ship it?"},
      {"AskUserQuestion", {{"questions", JSON::array()}, {"command", "c"}}, "c"},
      {"AskUserQuestion", {{"questions", JSON::array({JSON{{"header", "no question"}}})}, {"url", "u"}}, "u"},
      {"Other", {{"questions", JSON::array({question("Ship it?", 2)})}, {"command", "c"}}, "c"},
      {"Bash", {{"command", long400}}, long400},
      {"Bash", {{"command", long400 + "y"}}, long400 + "\u2026"},
      // Characters, not bytes: 401 family emoji are cut to 400 of them.
      {"Bash", {{"command", [] {
                   std::string text;
                   for (int i = 0; i < 401; ++i) text += "\U0001F468\u200D\U0001F469\u200D\U0001F467";
                   return text;
                 }()}},
       [] {
         std::string text;
         for (int i = 0; i < 400; ++i) text += "\U0001F468\u200D\U0001F469\u200D\U0001F467";
         return text + "\u2026";
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(promptSummary(c.tool, c.input), c.summary) << c.tool << " " << c.input.dump();
}

TEST_F(PromptCenterTest, QuestionsAreShownFourWithSixOptionsEach) {
  hookTimeout(300);
  deviceSeen();
  JSON questions = JSON::array();
  for (int i = 0; i < 6; ++i) questions.push_back(question("Q" + std::to_string(i), 8, i == 0 ? JSON(true) : JSON("true")));
  post(hookInput("AskUserQuestion", {{"questions", questions}}));
  JSON shown = only();
  ASSERT_TRUE(shown.contains("question"));
  EXPECT_EQ(shown["question"]["id"], shown["id"]);
  const JSON& list = shown["question"]["questions"];
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["question"], "Q0");
  EXPECT_EQ(list[0]["many"], true);
  EXPECT_EQ(list[1]["many"], false);  // "multiSelect" that is not a boolean
  ASSERT_EQ(list[3]["options"].size(), 6u);
  EXPECT_EQ(list[3]["options"][5], JSON({{"label", "option 5"}, {"detail", "about 5"}}));
  center->pass(shown["id"]);

  // Missing texts read as empty; options that are not a list of objects as none.
  post(hookInput("AskUserQuestion",
                 {{"questions", JSON::array({JSON{{"options", JSON::array({JSON::object()})}}, JSON{{"options", "x"}}})}}));
  shown = only();
  EXPECT_EQ(shown["question"]["questions"],
            JSON::parse(R"([{"question": "", "many": false, "options": [{"label": "", "detail": ""}]},
                            {"question": "", "many": false, "options": []}])"));
  center->pass(shown["id"]);

  // No questions, or not a question tool: no "question".
  const std::vector<std::pair<std::string, JSON>> without = {
      {"AskUserQuestion", {{"questions", JSON::array()}}},
      {"AskUserQuestion", {{"questions", JSON::array({1})}}},
      {"Bash", {{"questions", JSON::array({question("Q", 1)})}}},
  };
  for (const auto& [tool, input] : without) {
    post(hookInput(tool, input));
    shown = only();
    EXPECT_FALSE(shown.contains("question")) << tool << " " << input.dump();
    center->pass(shown["id"]);
  }
}

// The timers go with the centre: when it goes (the agent quits), held prompts get no reply.
TEST_F(PromptCenterTest, HeldPromptsEndWithTheCentreWithoutAReply) {
  deviceSeen();
  auto call = post(hookInput("Bash", {{"command", "ls"}}));
  EXPECT_EQ(dispatcher.pendingTimers(), 1u);
  center.reset();
  EXPECT_EQ(dispatcher.pendingTimers(), 0u);
  dispatcher.advance(100);
  EXPECT_TRUE(call->replies.empty());
}

// Deadlines and limits run on the monotonic clock: setting the wall clock (as
// after a wake) neither passes a prompt back early nor holds it past its limit.
TEST_F(PromptCenterTest, AWallClockJumpNeitherShortensNorStretchesAPrompt) {
  hookTimeout(48);  // limit 40, the same as the wait
  deviceSeen();
  auto call = post(hookInput("Bash", {{"command", "make"}}));
  const std::string id = onlyID();
  dispatcher.advance(10);
  dispatcher.manualClock().jumpWall(3600);
  EXPECT_EQ(only()["secondsLeft"], 30);
  EXPECT_TRUE(center->hold(id));  // 60 s from now would pass the limit
  EXPECT_EQ(only()["secondsLeft"], 30);
  dispatcher.advance(29.9);
  EXPECT_TRUE(call->replies.empty());
  dispatcher.manualClock().jumpWall(-7200);
  EXPECT_TRUE(center->hold(id));
  dispatcher.advance(0.2);
  ASSERT_EQ(call->replies.size(), 1u);
  EXPECT_TRUE(isEmptyReply(call->replies[0]));
}

}  // namespace
}  // namespace zidaz
