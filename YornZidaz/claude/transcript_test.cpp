#include "base/dispatch.h"
#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "claude/claude_sessions.h"
#include "platform/process_probe.h"
#include "claude/testing/file_times.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace zidaz {
namespace {

class AllRunning final : public ProcessProbe {
 public:
  bool isRunning(int32_t) const override { return true; }
};

// 2023-11-14T22:13:20.5Z
constexpr double kNow = 1'700'000'000.5;

JSON text(const std::string& words) { return {{"type", "text"}, {"text", words}}; }
JSON toolUse(const std::string& id, const std::string& name, JSON input) {
  return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}
JSON toolResult(const std::string& id, bool error = false) {
  return {{"type", "tool_result"}, {"tool_use_id", id}, {"is_error", error}, {"content", "done"}};
}
JSON user(JSON content, const char* timestamp = "2023-11-14T22:13:00.250Z") {
  JSON line = {{"type", "user"}, {"message", {{"role", "user"}, {"content", std::move(content)}}}};
  if (timestamp) line["timestamp"] = timestamp;
  return line;
}
JSON assistant(JSON content, JSON message = JSON::object(), JSON line = JSON::object()) {
  message["role"] = "assistant";
  message["content"] = std::move(content);
  line["type"] = "assistant";
  line["message"] = std::move(message);
  return line;
}
JSON question(const std::string& words, JSON options = JSON::array(), JSON multiSelect = false) {
  return {{"question", words}, {"options", std::move(options)}, {"multiSelect", std::move(multiSelect)}};
}
JSON wrapUp(const std::string& id, const std::string& ask, JSON actions,
            const std::string& name = "mcp__ide__wrap_up") {
  return toolUse(id, name, {{"ask", ask}, {"actions", std::move(actions)}});
}

std::string jsonLines(const std::vector<JSON>& lines) {
  std::string out;
  for (const auto& line : lines) out += line.dump() + "\n";
  return out;
}

class TranscriptTest : public ::testing::Test {
 protected:
  TemporaryFolder home;
  ManualClock clock{kNow};
  AllRunning processes;
  ClaudeSessions sessions{home.path(), clock, processes};

  std::filesystem::path writeTranscript(const std::string& id, std::string_view content,
                                        const std::string& project = "-code-shop") {
    std::filesystem::path file = sessions.projectsFolder() / project / (id + ".jsonl");
    std::filesystem::create_directories(file.parent_path());
    EXPECT_TRUE(writeFileAtomically(file, content));
    return file;
  }
  std::filesystem::path writeTranscript(const std::string& id, const std::vector<JSON>& lines) {
    return writeTranscript(id, jsonLines(lines));
  }
  void registerSession(const std::string& id, JSON entry) {
    entry["sessionId"] = id;
    if (!entry.contains("pid")) entry["pid"] = 4242;
    std::filesystem::create_directories(sessions.registryFolder());
    ASSERT_TRUE(writeFileAtomically(sessions.registryFolder() / (id + ".json"), entry.dump()));
  }
  std::optional<JSON> askOf(const std::vector<JSON>& lines) {
    return sessions.readTranscript(writeTranscript("ask", lines), ClaudeSessions::kAskBytes, 1).ask;
  }
};

TEST_F(TranscriptTest, MessagesFactsAndWhatIsNeverShown) {
  const std::vector<JSON> lines = {
      {{"type", "summary"}, {"summary", "Login fix"}},
      user("  Please fix the login bug\n", "2023-11-14T22:10:00.500Z"),
      assistant(JSON::array({text("Skipped meta")}), JSON::object(), {{"isMeta", true}}),
      assistant(JSON::array({text("I'll look."), toolUse("t1", "Read", {{"file_path", "/code/shop/login.swift"}})}),
                {{"model", "claude-opus"}, {"usage", {{"input_tokens", 9}}}},
                {{"gitBranch", "main"}, {"timestamp", "2023-11-14T22:11:00Z"}}),  // no fraction: no "ago"
      user(JSON::array({toolResult("t1")})),
      assistant(JSON::array({text("A subagent's words")}), JSON::object(), {{"isSidechain", true}}),
      user("<command-name>/compact</command-name>"),
      {{"type", "user"}, {"message", "not an object"}},
      {{"type", "system"}, {"message", {{"content", "system words"}}}},
      assistant(JSON::array({text("**Fixed** the `login` bug.\n\n## Next"), text("Run   the tests.")}),
                {{"model", "claude-sonnet"},
                 {"usage",
                  {{"input_tokens", 100},
                   {"cache_creation_input_tokens", 20},
                   {"cache_read_input_tokens", 3},
                   {"output_tokens", 7},
                   {"other", 1000}}}},
                {{"gitBranch", ""}, {"timestamp", "2023-11-14T23:13:00.000+01:00"}}),
  };
  // The last line is still being written.
  writeTranscript("s1", jsonLines(lines) + R"({"type":"user","message":{"content":"half)");
  registerSession("s1", {{"cwd", home.path().string() + "/code/shop"}, {"status", "idle"}});

  auto detail = sessions.detail("s1");
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["messages"], JSON::parse(R"([
      {"role": "you", "text": "Please fix the login bug", "ago": 200},
      {"role": "claude", "text": "I'll look."},
      {"role": "claude", "text": "**Fixed** the `login` bug.\n\n## Next\n\nRun   the tests.", "ago": 20}])"));
  EXPECT_EQ((*detail)["contextTokens"], 130);
  EXPECT_EQ((*detail)["model"], "claude-sonnet");
  EXPECT_EQ((*detail)["branch"], "main");  // the newest line's branch is empty
  EXPECT_EQ((*detail)["folder"], "~/code/shop");
  EXPECT_FALSE(detail->contains("question"));
  EXPECT_EQ((*detail)["last"], "Fixed the login bug. Next Run the tests.");
  EXPECT_EQ(sessions.lastMessage("s1"), "Fixed the login bug. Next Run the tests.");

  // Only tool results after the newest words: no message for them.
  writeTranscript("s2", {user("Go on"), assistant(JSON::array({toolUse("t2", "Bash", {{"command", "ls"}})})),
                         user(JSON::array({toolResult("t2")}))});
  EXPECT_EQ(sessions.lastMessage("s2"), "You: Go on");
  // An assistant text of blanks is a message with empty text, and it hides an older question.
  auto blank = sessions.readTranscript(
      writeTranscript("s3", {assistant(JSON::array({toolUse("q", "AskUserQuestion", {{"questions", JSON::array()}})})),
                             assistant("   ")}),
      ClaudeSessions::kDetailBytes, 14);
  EXPECT_EQ(blank.messages, JSON::parse(R"([{"role": "claude", "text": ""}])"));
  EXPECT_FALSE(blank.ask);
  EXPECT_EQ(sessions.lastMessage("s3"), std::nullopt);
  EXPECT_EQ(sessions.lastMessage("no-transcript"), std::nullopt);
}

TEST_F(TranscriptTest, OpenAsks) {
  JSON manyOptions = JSON::array();
  for (int i = 0; i < 7; ++i) manyOptions.push_back({{"label", "Option " + std::to_string(i)}, {"description", "d"}});
  manyOptions[0] = {{"label", "  " + std::string(90, 'L') + " "}, {"description", std::string(201, 'D')}};
  manyOptions[1] = {{"label", 3}};
  const JSON fiveQuestions =
      JSON::array({question("  Which database?\n", manyOptions, true), question("Two"),
                   question("Three", JSON::array(), "true"), question("Four"), question("Five")});
  const JSON commit = {{"action", "commit"}};
  const JSON shipIt = {{"label", "Ship it"}};
  const JSON deploy = {{"action", "deploy"}, {"label", "Deploy"}};

  struct Case {
    const char* what;
    std::vector<JSON> lines;
    const char* askId;  // none: no ask
  };
  const Case cases[] = {
      {"question newest",
       {user("Set it up"), assistant(JSON::array({text("Let me ask."),
                                                  toolUse("q1", "AskUserQuestion", {{"questions", fiveQuestions}})}))},
       "q1"},
      {"later question of the same message wins",
       {assistant(JSON::array({toolUse("q1", "AskUserQuestion", {{"questions", fiveQuestions}}),
                               toolUse("q2", "AskUserQuestion", {{"questions", JSON::array({question("Later")})}})}))},
       "q2"},
      {"answered question",
       {assistant(JSON::array({toolUse("q1", "AskUserQuestion", {{"questions", fiveQuestions}})})),
        user(JSON::array({toolResult("q1")}))},
       nullptr},
      {"question followed by words",
       {assistant(JSON::array({toolUse("q1", "AskUserQuestion", {{"questions", fiveQuestions}})})),
        assistant("Never mind.")},
       nullptr},
      {"question behind a hidden user line",
       {assistant(JSON::array({toolUse("q1", "AskUserQuestion", {{"questions", fiveQuestions}})})),
        user("<system-reminder>stay on task</system-reminder>")},
       "q1"},
      {"question with a question list of non-objects",
       {assistant(JSON::array({toolUse("q1", "AskUserQuestion", {{"questions", {"text"}}})}))},
       nullptr},
      {"wrap-up",
       {assistant(
           JSON::array({text("Done."), wrapUp("w1", " What next? ", {commit, shipIt, deploy, commit, commit})}))},
       "w1"},
      {"failed wrap-up gives way to an older one",
       {assistant(JSON::array({wrapUp("w1", "Older?", {commit})})),
        assistant(JSON::array({wrapUp("w2", "Newer?", {commit})})), user(JSON::array({toolResult("w2", true)}))},
       "w1"},
      {"wrap-up of unknown actions ends the search",
       {assistant(JSON::array({wrapUp("w1", "Older?", {commit})})),
        assistant(JSON::array({wrapUp("w2", "Newer?", {deploy})}))},
       nullptr},
      {"wrap-up without an ask ends the search",
       {assistant(JSON::array({wrapUp("w1", "Older?", {commit})})),
        assistant(JSON::array({wrapUp("w2", "", {commit})}))},
       nullptr},
      {"user spoke after the wrap-up",
       {assistant(JSON::array({wrapUp("w1", "Next?", {commit})})), user("thanks")},
       nullptr},
      {"hidden user line after the wrap-up",
       {assistant(JSON::array({wrapUp("w1", "Next?", {commit})})), user("<local-command-stdout/>")},
       nullptr},
      {"tool without a name is no wrap-up",
       {assistant(
           JSON::array({{{"type", "tool_use"}, {"id", "w1"}, {"input", {{"ask", "Next?"}, {"actions", {commit}}}}}}))},
       nullptr},
      {"wrap-up in a sidechain",
       {assistant(JSON::array({wrapUp("w1", "Next?", {commit})}), JSON::object(), {{"isSidechain", true}})},
       nullptr},
  };
  for (const auto& c : cases) {
    auto ask = askOf(c.lines);
    if (!c.askId) {
      EXPECT_FALSE(ask) << c.what << ": " << ask->dump();
      continue;
    }
    ASSERT_TRUE(ask) << c.what;
    EXPECT_EQ((*ask)["id"], c.askId) << c.what;
  }

  // The question object: 4 questions, 6 options, texts trimmed and cut.
  auto ask = askOf(cases[0].lines);
  ASSERT_TRUE(ask);
  const JSON& questions = (*ask)["questions"];
  ASSERT_EQ(questions.size(), 4u);
  EXPECT_FALSE(ask->contains("kind"));
  EXPECT_EQ(questions[0]["question"], "Which database?");
  EXPECT_EQ(questions[0]["many"], true);
  EXPECT_EQ(questions[2]["many"], false);  // "true" as text is not true
  ASSERT_EQ(questions[0]["options"].size(), 6u);
  EXPECT_EQ(questions[0]["options"][0],
            (JSON{{"label", std::string(80, 'L') + "\u2026"}, {"detail", std::string(200, 'D') + "\u2026"}}));
  EXPECT_EQ(questions[0]["options"][1], (JSON{{"label", ""}, {"detail", ""}}));
  EXPECT_EQ(questions[1]["options"], JSON::array());

  // The wrap-up ask: the first four actions, unknown ids dropped.
  EXPECT_EQ(*askOf(cases[6].lines), JSON::parse(R"({"id": "w1", "kind": "next", "questions": [{
      "question": "What next?", "many": false, "options": [
        {"label": "Commit", "detail": "", "send": "Commit these changes."},
        {"label": "Ship it", "detail": ""},
        {"label": "Commit", "detail": "", "send": "Commit these changes."}]}]})"));
}

TEST_F(TranscriptTest, QuickRepliesAndTexts) {
  struct ReplyCase {
    JSON action;
    JSON reply;  // null: none
  } replies[] = {
      {{{"action", "create_pr"}},
       {{"label", "Create pull request"}, {"detail", ""}, {"send", "Create a pull request for this."}}},
      {{{"action", "resolve_conflicts"}, {"label", "ignored"}},
       {{"label", "Resolve conflicts"}, {"detail", ""}, {"send", "Resolve the merge conflicts."}}},
      {{{"action", "deploy"}, {"label", "Deploy"}}, nullptr},
      {{{"action", ""}, {"label", std::string(41, 'x')}}, {{"label", std::string(40, 'x') + "\u2026"}, {"detail", ""}}},
      {{{"action", 3}, {"label", " Tidy up "}}, {{"label", "Tidy up"}, {"detail", ""}}},
      {{{"label", ""}}, nullptr},
      {JSON::object(), nullptr},
  };
  for (const auto& c : replies) {
    auto reply = ClaudeSessions::quickReply(c.action);
    if (c.reply.is_null()) {
      EXPECT_FALSE(reply) << c.action.dump();
    } else {
      EXPECT_EQ(reply.value_or(JSON()), c.reply) << c.action.dump();
    }
  }

  struct ContentCase {
    JSON content;
    std::optional<std::string> text;
  } contents[] = {
      {"plain", "plain"},
      {JSON::array({text("a"), {{"type", "image"}}, text("b"), {{"type", "text"}, {"text", 5}}}), "a\n\nb"},
      {JSON::array({toolResult("t")}), std::nullopt},
      {JSON::array({text("a"), "loose text"}), std::nullopt},  // not a list of objects
      {JSON::array(), std::nullopt},
      {42, std::nullopt},
  };
  for (const auto& c : contents) EXPECT_EQ(ClaudeSessions::contentText(&c.content), c.text) << c.content.dump();
  EXPECT_EQ(ClaudeSessions::contentText(nullptr), std::nullopt);

  struct DisplayCase {
    JSON message;
    std::optional<std::string> shown;
  } displays[] = {
      {{{"role", "you"}, {"text", "  fix\nthe  __init__ `#3`  "}}, "You: fix the init 3"},
      {{{"role", "claude"}, {"text", "a\tb\r c"}}, "a\tb\r c"},
      {{{"role", "claude"}, {"text", "*** ## ``"}}, "*"},
      {{{"role", "claude"}, {"text", "** ## ``"}}, std::nullopt},
      {{{"role", "claude"}, {"text", std::string(150, 'w')}}, std::string(140, 'w')},
      {{{"role", "claude"}}, std::nullopt},
  };
  for (const auto& c : displays) EXPECT_EQ(ClaudeSessions::displayText(c.message), c.shown) << c.message.dump();

  const std::vector<std::string_view> keys = {"a", "b", "c", "d"};
  EXPECT_EQ(ClaudeSessions::tokenSum(0, keys, {{"a", 5}, {"b", 2.9}, {"c", true}, {"d", "7"}}), 7);
  EXPECT_EQ(ClaudeSessions::tokenSum(1, keys, {{"a", std::numeric_limits<int64_t>::max()}, {"b", 1e300}}),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(ClaudeSessions::tokenSum(3, keys, JSON::array()), 3);

  struct StampCase {
    const char* text;
    std::optional<double> seconds;
  } stamps[] = {
      {"2023-11-14T22:13:20.000Z", 1'700'000'000.0},
      {"2023-11-14T22:13:20.5Z", 1'700'000'000.5},
      {"2023-11-14T23:13:20.000+01:00", 1'700'000'000.0},
      {"2023-11-14T21:43:20.000-00:30", 1'700'000'000.0},
      {"2023-11-14T22:13:20Z", std::nullopt},  // no fractional seconds
      {"2023-11-14T22:13:20.000", std::nullopt},
      {"2023-11-14 22:13:20.000Z", std::nullopt},
      {"2023-02-29T22:13:20.000Z", std::nullopt},
      {"2023-11-14T24:00:00.000Z", std::nullopt},
      {"2023-11-14T22:13:20.000Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : stamps) {
    auto seconds = ClaudeSessions::parseTimestamp(c.text);
    ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.text;
    if (seconds) {
      EXPECT_NEAR(*seconds, *c.seconds, 1e-6) << c.text;
    }
  }
}

TEST_F(TranscriptTest, TailLimits) {
  // A line of 400,000 bytes or more is skipped unparsed; one byte less is read.
  auto lineOfSize = [](size_t size, const std::string& mark) {
    JSON line = assistant(mark);
    size_t base = line.dump().size();
    line["message"]["content"] = mark + std::string(size - base, ' ');
    EXPECT_EQ(line.dump().size(), size);
    return line;
  };
  auto longLines = sessions.readTranscript(
      writeTranscript("long", {assistant("older"), lineOfSize(399'999, "fits"), lineOfSize(400'000, "too long")}),
      ClaudeSessions::kDetailBytes, 14);
  ASSERT_EQ(longLines.messages.size(), 2u);
  EXPECT_EQ(longLines.messages[0]["text"], "older");
  EXPECT_EQ(longLines.messages[1]["text"], "fits");

  // Once the one message is found, at most 400 more lines are looked at for an ask.
  auto wrapUpBehind = [&](size_t toolLines) {
    std::vector<JSON> lines = {assistant(JSON::array({wrapUp("w1", "Next?", {{{"action", "verify"}}})}))};
    for (size_t i = 0; i < toolLines; ++i) lines.push_back(user(JSON::array({toolResult("t" + std::to_string(i))})));
    lines.push_back(assistant("Newest words."));
    return sessions.readTranscript(writeTranscript("far", lines), ClaudeSessions::kAskBytes, 1);
  };
  auto near = wrapUpBehind(399);
  EXPECT_TRUE(near.ask);
  EXPECT_EQ(near.messages.size(), 1u);
  EXPECT_FALSE(wrapUpBehind(400).ask);

  // Only the tail is read: a message further back than the tail is not seen.
  auto tail =
      sessions.readTranscript(writeTranscript("tail", {user("far back"), assistant(std::string(1000, 'x'))}), 500, 14);
  EXPECT_TRUE(tail.messages.empty());  // the piece that starts inside the line does not parse
  EXPECT_FALSE(tail.wholeFile);
  EXPECT_TRUE(sessions.readTranscript(home.path() / "missing.jsonl", 500, 14).messages.empty());
}

TEST_F(TranscriptTest, RecordsReadTheLastMessageAndTheAskFromOneTail) {
  // A wrap-up ask at a chosen distance from the end: inside the ask's 400,000-byte
  // tail, across its first byte, or only inside the last message's 600,000 bytes.
  auto layout = [&](size_t bytesAfterWrapUp) {
    JSON wrap = assistant(JSON::array({wrapUp("w1", "Next?", {{{"action", "commit"}}})}));
    wrap["padding"] = std::string(2000, 'p');
    const std::string newest = assistant("Newest words.").dump() + "\n";
    JSON filler = user(JSON::array({{{"type", "tool_result"}, {"tool_use_id", "t"}, {"content", ""}}}));
    const size_t fillerBase = filler.dump().size() + 1;
    filler["message"]["content"][0]["content"] = std::string(bytesAfterWrapUp - newest.size() - fillerBase, 'f');
    return jsonLines({user("Start"), wrap, filler}) + newest;
  };
  struct Case {
    size_t bytesAfterWrapUp;
    bool asking;
  } cases[] = {{300'000, true}, {399'000, false}, {450'000, false}};
  for (const auto& c : cases) {
    const std::string content = layout(c.bytesAfterWrapUp);
    auto file = writeTranscript("s1", content);
    registerSession("s1", {{"status", "idle"}});
    ClaudeSessions fresh(home.path(), clock, processes);
    auto records = fresh.list();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].value("asking", JSON()), c.asking ? JSON("Next?") : JSON()) << c.bytesAfterWrapUp;
    EXPECT_EQ(records[0]["last"], "Newest words.");
    // The same answers as the two readers give one by one.
    ClaudeSessions separate(home.path(), clock, processes);
    EXPECT_EQ(separate.pendingAsk("s1").has_value(), c.asking) << c.bytesAfterWrapUp;
    EXPECT_EQ(separate.lastMessage("s1"), "Newest words.");
    // Both are cached now: the record does not change while the file keeps its version.
    EXPECT_EQ(fresh.list(), records);
  }
}

TEST_F(TranscriptTest, DetailReadsALongerTailForAShortConversation) {
  // Several megabytes of tool output lie between the older and the newest messages.
  auto transcript = [&](const std::string& id, int newest) {
    std::string content = jsonLines({user("old question"), assistant("old answer")});
    // Tool output lines too long to parse, so the walk passes them quickly.
    const JSON output =
        user(JSON::array({{{"type", "tool_result"}, {"tool_use_id", "t"}, {"content", std::string(400'000, 'o')}}}));
    const std::string outputLine = output.dump() + "\n";
    for (int i = 0; i < 11; ++i) content += outputLine;
    for (int i = 0; i < newest; ++i) content += jsonLines({assistant("new " + std::to_string(i))});
    writeTranscript(id, content);
    registerSession(id, {{"status", "idle"}});
  };
  transcript("three", 3);
  transcript("four", 4);
  ASSERT_GT(std::filesystem::file_size(sessions.projectsFolder() / "-code-shop" / "three.jsonl"),
            ClaudeSessions::kDetailBytes);
  EXPECT_EQ(sessions.detail("three").value_or(JSON())["messages"].size(), 5u);  // read again from 24,000,000 bytes
  EXPECT_EQ(sessions.detail("four").value_or(JSON())["messages"].size(), 4u);
}

TEST_F(TranscriptTest, LastMessageAndAskAreCachedByModificationTimeAndSize) {
  constexpr int64_t kSecond = 1'700'000'000;
  auto file = writeTranscript("s1", {assistant("first")});
  setModified(file, kSecond, 100);
  EXPECT_EQ(sessions.lastMessage("s1"), "first");
  EXPECT_EQ(sessions.pendingAsk("s1"), std::nullopt);

  // Same size, same time to the nanosecond: the cached text; the file is not read again.
  writeTranscript("s1", {assistant("after")});
  setModified(file, kSecond, 100);
  EXPECT_EQ(sessions.lastMessage("s1"), "first");
  setModified(file, kSecond, 101);
  EXPECT_EQ(sessions.lastMessage("s1"), "after");
  EXPECT_EQ(sessions.pendingAsk("s1"), std::nullopt);

  // Same time, another size: read again.
  writeTranscript("s1", {assistant("after"),
                         assistant(JSON::array({toolUse("q9", "AskUserQuestion", {{"questions", JSON::array()}})}))});
  setModified(file, kSecond, 101);
  EXPECT_EQ(sessions.pendingAsk("s1").value_or(JSON())["id"], "q9");
  EXPECT_EQ(sessions.lastMessage("s1"), "after");

  // The transcript moves to another project folder: found there.
  auto moved = writeTranscript("s1", jsonLines({assistant("moved")}), "-code-cafe");
  std::filesystem::remove(file);
  EXPECT_EQ(sessions.cachedTranscriptFile("s1"), moved);
  EXPECT_EQ(sessions.lastMessage("s1"), "moved");
}

TEST_F(TranscriptTest, SessionDetail) {
  const std::string homeText = home.path().string();
  const double startedMs = (kNow - 3600.25) * 1000;
  registerSession("s-home", {{"cwd", homeText}, {"startedAt", startedMs}, {"status", "idle"}});
  registerSession("s-below", {{"cwd", homeText + "/code/shop"}, {"startedAt", (kNow + 10) * 1000}});
  registerSession("s-sibling", {{"cwd", homeText + "a/x"}, {"startedAt", "early"}});
  registerSession("s-other", {{"cwd", "/srv/app"}});
  registerSession("s-ended", {{"pid", 0}});
  writeTranscript("s-ended", {assistant("still on disk")});

  EXPECT_EQ(sessions.detail("nobody"), std::nullopt);
  EXPECT_EQ(sessions.detail("s-ended"), std::nullopt);  // not listed, though its transcript exists

  struct Case {
    const char* id;
    JSON folder;
    JSON started;
  } cases[] = {{"s-home", "~", 3600},
               {"s-below", "~/code/shop", 0},
               {"s-sibling", homeText + "a/x", nullptr},
               {"s-other", "/srv/app", nullptr}};
  for (const auto& c : cases) {
    auto detail = sessions.detail(c.id);
    ASSERT_TRUE(detail) << c.id;
    EXPECT_EQ((*detail)["folder"], c.folder) << c.id;
    EXPECT_EQ(detail->value("startedSeconds", JSON()), c.started) << c.id;
    EXPECT_FALSE(detail->contains("messages")) << c.id;  // no transcript
    EXPECT_EQ((*detail)["id"], c.id);
  }

  // The open ask: "asking" in the record, "question" in the detail; a wrap-up not while busy.
  writeTranscript("s-home",
                  {user("Ship it?"), assistant(JSON::array({wrapUp("w1", "What next?", {{{"action", "commit"}}})}))});
  auto detail = sessions.detail("s-home");
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["asking"], "What next?");
  EXPECT_EQ((*detail)["question"]["id"], "w1");
  EXPECT_EQ((*detail)["messages"], JSON::parse(R"([{"role": "you", "text": "Ship it?", "ago": 20}])"));
  registerSession("s-home", {{"cwd", homeText}, {"status", "busy"}});
  detail = sessions.detail("s-home");
  EXPECT_FALSE(detail->contains("asking"));
  EXPECT_FALSE(detail->contains("question"));

  // A question without questions: shown as the detail's question, but nothing to ask in the record.
  writeTranscript("s-other",
                  {assistant(JSON::array({toolUse("q1", "AskUserQuestion", {{"questions", JSON::array()}})}))});
  detail = sessions.detail("s-other");
  EXPECT_EQ((*detail)["question"], (JSON{{"id", "q1"}, {"questions", JSON::array()}}));
  EXPECT_FALSE(detail->contains("asking"));
  EXPECT_EQ((*detail)["messages"], JSON::array());
}

}  // namespace
}  // namespace zidaz
