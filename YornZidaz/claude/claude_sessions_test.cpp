#include "claude/claude_sessions.h"

#include "base/dispatch.h"
#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "platform/process_probe.h"
#include "claude/testing/file_times.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sys/stat.h>

namespace zidaz {
namespace {

// Process ids the test declares running; every id asked about is remembered.
class FakeProcesses final : public ProcessProbe {
 public:
  std::set<int32_t> running;
  mutable std::vector<int32_t> asked;
  bool isRunning(int32_t pid) const override {
    asked.push_back(pid);
    return running.contains(pid);
  }
};

class ClaudeSessionsTest : public ::testing::Test {
 protected:
  static constexpr double kNow = 1'700'000'000.5;
  TemporaryFolder home;
  ManualClock clock{kNow};
  FakeProcesses processes;
  ClaudeSessions sessions{home.path(), clock, processes};

  void SetUp() override { processes.running = {101, 102, 103, 104}; }

  void writeText(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(writeFileAtomically(file, text));
  }
  void registerSession(const std::string& file, const JSON& entry) {
    writeText(sessions.registryFolder() / file, entry.dump());
  }
  std::filesystem::path desktopFile(const std::string& hostId, const JSON& content, const char* folder = "a/b") {
    std::filesystem::path file = sessions.desktopFolder() / folder / (hostId + ".json");
    writeText(file, content.dump());
    return file;
  }
  std::vector<std::string> listedIds() {
    std::vector<std::string> ids;
    for (const auto& record : sessions.list()) ids.push_back(record["id"].get<std::string>());
    return ids;
  }
};

TEST_F(ClaudeSessionsTest, RegistryKeepsOnlyReadableEntriesOfRunningProcesses) {
  registerSession("live.json", {{"pid", 101}, {"sessionId", "live"}, {"cwd", "/code/shop"}, {"extra", {1, 2}}});
  registerSession("ended.json", {{"pid", 999}, {"sessionId", "ended"}});
  registerSession("upper.JSON", {{"pid", 102}, {"sessionId", "upper"}});
  registerSession("nopid.json", {{"sessionId", "nopid"}});
  registerSession("textpid.json", {{"pid", "103"}, {"sessionId", "textpid"}});
  registerSession("boolpid.json", {{"pid", true}, {"sessionId", "boolpid"}});
  registerSession("fraction.json", {{"pid", 104.75}, {"sessionId", "fraction"}});
  registerSession("list.json", JSON::array({{{"pid", 101}}}));
  writeText(sessions.registryFolder() / "broken.json", R"({"pid": 101, "sessionId": "bro)");
  std::filesystem::create_directories(sessions.registryFolder() / "folder.json");
  // Ids that name no process of their own: kill(0, 0) would answer for our own process group.
  registerSession("zero.json", {{"pid", 0}, {"sessionId", "zero"}});
  registerSession("negative.json", {{"pid", -1}, {"sessionId", "negative"}});
  registerSession("huge.json", {{"pid", 4294967397LL}, {"sessionId", "huge"}});  // 2^32 + 101
  registerSession("huger.json", {{"pid", 1e300}, {"sessionId", "huger"}});
  processes.running.insert({0, -1});

  auto entries = sessions.registry();
  std::set<std::string> ids;
  for (const auto& entry : entries) ids.insert(entry["sessionId"].get<std::string>());
  EXPECT_EQ(ids, (std::set<std::string>{"live", "fraction"}));
  for (const auto& entry : entries) {
    if (entry["sessionId"] == "live") {
      EXPECT_EQ(entry["extra"], JSON({1, 2}));  // kept whole
    }
  }
  EXPECT_THAT(processes.asked, ::testing::Each(::testing::Gt(0)));

  // No folder: no sessions.
  std::filesystem::remove_all(sessions.registryFolder());
  EXPECT_TRUE(sessions.list().empty());
}

TEST_F(ClaudeSessionsTest, RecordFieldsAndTheirDefaults) {
  struct Case {
    const char* what;
    JSON entry;
    JSON expected;  // the keys checked
  };
  const double nowMs = kNow * 1000;
  const Case cases[] = {
      {"whole entry",
       {{"sessionId", "s1"},
        {"name", "Shop work"},
        {"cwd", "/code/shop/"},
        {"status", "busy"},
        {"statusUpdatedAt", nowMs - 42'500},
        {"updatedAt", nowMs - 5000}},
       {{"id", "s1"}, {"name", "Shop work"}, {"project", "shop"}, {"status", "busy"}, {"idleSeconds", 42}}},
      {"updatedAt stands in",
       {{"sessionId", "s2"}, {"cwd", "/"}, {"updatedAt", nowMs - 7000}},
       {{"name", "/"}, {"project", "/"}, {"status", "unknown"}, {"idleSeconds", 7}}},
      {"statusUpdatedAt as text hides updatedAt",
       {{"sessionId", "s3"}, {"statusUpdatedAt", "yesterday"}, {"updatedAt", nowMs}},
       {{"idleSeconds", 1'700'000'000}}},
      {"statusUpdatedAt in the future",
       {{"sessionId", "s4"}, {"statusUpdatedAt", nowMs + 60'000}},
       {{"idleSeconds", 0}}},
      {"less than a second", {{"sessionId", "s5"}, {"statusUpdatedAt", nowMs - 900}}, {{"idleSeconds", 0}}},
      {"far past",
       {{"sessionId", "s6"}, {"statusUpdatedAt", -1e300}},
       {{"idleSeconds", std::numeric_limits<int64_t>::max()}}},
      {"far future", {{"sessionId", "s7"}, {"statusUpdatedAt", 1e300}}, {{"idleSeconds", 0}}},
      {"boolean time", {{"sessionId", "s8"}, {"statusUpdatedAt", true}}, {{"idleSeconds", 1'700'000'000}}},
      {"empty name and status",
       {{"sessionId", "s9"}, {"name", ""}, {"status", ""}, {"cwd", "/code/cafe"}},
       {{"name", "cafe"}, {"status", ""}}},
      {"no name, no folder",
       {{"sessionId", "s10"}, {"name", 7}, {"cwd", 7}, {"status", 3}},
       {{"name", ""}, {"project", ""}, {"status", "unknown"}}},
  };
  for (const auto& c : cases) {
    JSONObject record = sessions.record(c.entry, kNow);
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(record[key], value) << c.what << ": " << key;
    EXPECT_FALSE(record.contains("web") || record.contains("desk") || record.contains("last") ||
                 record.contains("asking"))
        << c.what;
  }

  // Without a text "sessionId" every call makes a new id.
  const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::string first = sessions.record({{"sessionId", 5}}, kNow)["id"];
  std::string second = sessions.record(JSON::object(), kNow)["id"];
  EXPECT_TRUE(std::regex_match(first, uuid)) << first;
  EXPECT_TRUE(std::regex_match(second, uuid)) << second;
  EXPECT_NE(first, second);
}

TEST_F(ClaudeSessionsTest, ListsBusyFirstThenLeastIdleAndSummarises) {
  const double nowMs = kNow * 1000;
  registerSession("a.json",
                  {{"pid", 101}, {"sessionId", "idle-long"}, {"status", "idle"}, {"statusUpdatedAt", nowMs - 600'000}});
  registerSession("b.json",
                  {{"pid", 102}, {"sessionId", "busy-old"}, {"status", "busy"}, {"statusUpdatedAt", nowMs - 90'000}});
  registerSession("c.json",
                  {{"pid", 103}, {"sessionId", "Busy"}, {"status", "Busy"}, {"statusUpdatedAt", nowMs - 1000}});
  registerSession("d.json", {{"pid", 104},
                             {"sessionId", "busy-new"},
                             {"name", "Cafe"},
                             {"status", "busy"},
                             {"statusUpdatedAt", nowMs - 5000}});
  registerSession("e.json",
                  {{"pid", 101}, {"sessionId", "blank"}, {"status", "busy "}, {"statusUpdatedAt", nowMs - 2000}});
  EXPECT_EQ(listedIds(), (std::vector<std::string>{"busy-new", "busy-old", "Busy", "blank", "idle-long"}));

  auto summaries = sessions.summaries();
  ASSERT_EQ(summaries.size(), 5u);
  EXPECT_EQ(summaries[0], (JSON{{"id", "busy-new"}, {"name", "Cafe"}, {"status", "busy"}}));
  EXPECT_EQ(ClaudeSessions::summary({{"idleSeconds", 3}, {"asking", "Which one?"}}),
            (JSON{{"id", ""}, {"name", ""}, {"status", "unknown"}, {"asking", "Which one?"}}));

  // An absent or non-integer idle time counts as 0.
  EXPECT_TRUE(ClaudeSessions::busyFirst({{"status", "x"}}, {{"status", "x"}, {"idleSeconds", 1}}));
  EXPECT_FALSE(ClaudeSessions::busyFirst({{"idleSeconds", 0.5}}, {{"idleSeconds", "9"}}));
  EXPECT_TRUE(ClaudeSessions::busyFirst({{"status", "busy"}, {"idleSeconds", 99}}, {{"status", "idle"}}));

  EXPECT_EQ(sessions.sessionName("busy-new"), "Cafe");
  EXPECT_EQ(sessions.sessionName("idle-long"), std::nullopt);  // no "name"
  EXPECT_EQ(sessions.sessionName("gone"), std::nullopt);
}

TEST_F(ClaudeSessionsTest, HostAndBridgeIds) {
  const std::string local71 = "local_" + std::string(65, 'a');
  struct Case {
    std::string text;
    bool local;
  } localCases[] = {{"local_ab-12", true},  {"local_", true},        {local71, true},     {local71 + "a", false},
                    {"local_ab_12", false}, {"local_\u00e9", false}, {"Local_ab", false}, {"local_a b", false}};
  for (const auto& c : localCases) EXPECT_EQ(ClaudeSessions::isLocalHostId(c.text), c.local) << c.text;

  struct BridgeCase {
    std::string text;
    bool valid;
  } bridgeCases[] = {{"session_old", true},
                     {"session_", true},
                     {"session_\u00e9t\u00e9_\u0663", true},  // Unicode letters and numbers
                     {"session_bad!", false},
                     {"session_a-b", false},
                     {"Session_x", false},
                     {"session_" + std::string(71, 'x'), true},   // 79 characters
                     {"session_" + std::string(72, 'x'), false},  // 80
                     {"session_\xff", false}};
  for (const auto& c : bridgeCases) EXPECT_EQ(ClaudeSessions::isBridgeSessionId(c.text), c.valid) << c.text;
}

TEST_F(ClaudeSessionsTest, DesktopAppSessionGivesWebAndDesk) {
  registerSession("a.json", {{"pid", 101}, {"sessionId", "s1"}, {"hostSessionId", "local_ab-12"}});
  registerSession("b.json", {{"pid", 102}, {"sessionId", "s2"}, {"hostSessionId", "remote_1"}});
  registerSession("c.json", {{"pid", 103}, {"sessionId", "s3"}, {"hostSessionId", "local_nofile"}});
  std::filesystem::create_directories(sessions.desktopFolder() / "plain");
  writeText(sessions.desktopFolder() / "stray-file", "x");
  auto file = desktopFile("local_ab-12", {{"bridgeSessionIds", {"session_old", "session_new", "session_bad!"}}}, "x/y");
  desktopFile("remote_1", {{"bridgeSessionIds", {"session_r"}}});

  auto records = sessions.list();
  auto byId = [&](const std::string& id) {
    for (const auto& record : records)
      if (record["id"] == id) return record;
    return JSON();
  };
  EXPECT_EQ(byId("s1")["web"], "session_new");
  EXPECT_EQ(byId("s1")["desk"], true);
  EXPECT_FALSE(byId("s2").contains("web") || byId("s2").contains("desk"));  // not a local host id
  EXPECT_FALSE(byId("s3").contains("web"));
  EXPECT_EQ(byId("s3")["desk"], true);

  // Unchanged modification time: the cached id, the file is not read.
  setModified(file, 1'700'000'000, 5);
  EXPECT_EQ(sessions.bridgeSessionId("local_ab-12"), "session_new");
  writeText(file, JSON{{"bridgeSessionIds", {"session_ok", "session_bad!"}}}.dump());
  setModified(file, 1'700'000'000, 5);
  EXPECT_EQ(sessions.bridgeSessionId("local_ab-12"), "session_new");
  setModified(file, 1'700'000'000, 6);  // one nanosecond later
  EXPECT_EQ(sessions.bridgeSessionId("local_ab-12"), "session_ok");
  writeText(file, R"({"bridgeSessionIds": ["session_a", 7]})");
  EXPECT_EQ(sessions.bridgeSessionId("local_ab-12"), std::nullopt);  // not a list of texts

  // The file goes: the entry leaves the cache and the record has no "web" any more.
  writeText(file, JSON{{"bridgeSessionIds", {"session_back"}}}.dump());
  EXPECT_EQ(sessions.bridgeSessionId("local_ab-12"), "session_back");
  std::filesystem::remove(file);
  records = sessions.list();
  EXPECT_FALSE(byId("s1").contains("web"));
  EXPECT_EQ(byId("s1")["desk"], true);
  desktopFile("local_ab-12", {{"bridgeSessionIds", {"session_moved"}}}, "p/q");
  EXPECT_EQ(sessions.bridgeSessionId("local_ab-12"), "session_moved");  // looked up afresh
}

TEST_F(ClaudeSessionsTest, DesktopNumbersAndFocus) {
  // The file's modification time lies before its focus time, as the app writes
  // a session's file when it focuses it.
  desktopFile("local_mine", {{"lastFocusedAt", 5000.0}, {"latestUserFrameAt", 42}});
  auto twin = desktopFile("local_twin", {{"lastFocusedAt", 5000}}, "c/d");
  desktopFile("local_older", {{"lastFocusedAt", 4000}});
  EXPECT_EQ(sessions.desktopNumber("latestUserFrameAt", "local_mine"), 42.0);
  EXPECT_EQ(sessions.desktopNumber("missing", "local_mine"), std::nullopt);
  EXPECT_EQ(sessions.desktopNumber("lastFocusedAt", "not_local"), std::nullopt);

  // Equal focus times: both count as focused.
  EXPECT_TRUE(sessions.isFocusedInDesktopApp("local_mine"));
  EXPECT_TRUE(sessions.isFocusedInDesktopApp("local_twin"));
  EXPECT_FALSE(sessions.isFocusedInDesktopApp("local_older"));
  EXPECT_FALSE(sessions.isFocusedInDesktopApp("local_none"));  // no file, no focus time

  // A later focus in a file whose modification time is not later than ours is not even read.
  writeText(twin, JSON{{"lastFocusedAt", 9000}}.dump());
  setModified(twin, 4, 0);  // 4000 ms
  EXPECT_TRUE(sessions.isFocusedInDesktopApp("local_mine"));
  setModified(twin, 6, 0);
  EXPECT_FALSE(sessions.isFocusedInDesktopApp("local_mine"));
}

}  // namespace
}  // namespace zidaz
