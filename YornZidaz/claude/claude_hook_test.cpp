#include "claude/claude_hook.h"

#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "platform/posix/posix_tool_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zidaz {
namespace {

mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class ClaudeHookTest : public ::testing::Test {
 protected:
  TemporaryFolder home;
  std::filesystem::path support = home.path() / "Library/Application Support/YornZidaz";
  ClaudeHook hook{home.path(), support};

  void SetUp() override { std::filesystem::create_directories(home.path() / ".claude"); }

  void writeSettings(const std::string& text) { ASSERT_TRUE(writeFileAtomically(hook.settingsURL(), text)); }
  std::string settingsText() const { return readFile(hook.settingsURL()).value_or("<missing>"); }
  JSON settings() const { return parseJSON(settingsText()).value_or(JSON()); }
  bool hasBackup() const { return std::filesystem::exists(hook.backupURL()); }

  // Our entry as install writes it.
  JSON ours() const {
    return JSON::parse(R"({"hooks": [{"type": "command", "timeout": 300, "command": )" +
                       JSON(hook.quotedScriptPath()).dump() + "}]}");
  }
  JSON other(const std::string& command) const {
    return JSON{{"matcher", "Bash"}, {"hooks", JSON::array({JSON{{"type", "command"}, {"command", command}}})}};
  }
};

TEST_F(ClaudeHookTest, WritesTheScriptByteForByteWithMode0700) {
  hook.writeScript(8787, "0123456789abcdef0123456789abcdef0123456789abcdef");
  EXPECT_EQ(hook.scriptURL(), support / "claude-permission-hook.sh");
  EXPECT_EQ(readFile(hook.scriptURL()),
            "#!/bin/sh\n"
            "# Vantrel Zidaz: lets your paired iPad/iPhone answer Claude Code permission prompts.\n"
            "# If the agent is not running, or nobody answers, this prints nothing and\n"
            "# Claude Code asks on the Mac as usual.\n"
            "/usr/bin/curl -s -f --max-time 295 -X POST \\\n"
            "  -H \"X-Yorn-Hook: 0123456789abcdef0123456789abcdef0123456789abcdef\" -H \"Content-Type: "
            "application/json\" \\\n"
            "  --data-binary @- \"http://127.0.0.1:8787/v1/hook/permission\" 2>/dev/null\n"
            "exit 0");
  EXPECT_EQ(modeOf(hook.scriptURL()), 0700u);

  // Every launch rewrites it with the port of the day.
  ::chmod(hook.scriptURL().c_str(), 0644);
  hook.writeScript(9, "t");
  EXPECT_NE(readFile(hook.scriptURL())->find("http://127.0.0.1:9/v1/hook"), std::string::npos);
  EXPECT_EQ(modeOf(hook.scriptURL()), 0700u);
}

// Whatever the path holds, the shell reads the quoted command back as that very path.
TEST_F(ClaudeHookTest, QuotedScriptPathSurvivesTheShell) {
  EXPECT_EQ(hook.quotedScriptPath(), "'" + hook.scriptURL().string() + "'");
  PosixToolRunner runner;
  const std::string trap = (home.path() / "gone").string();
  for (std::string folder : {std::string("Application Support"), std::string("it's"), std::string("a'b'c"),
                             "$(touch " + trap + ")", std::string("back`touch ") + trap + "`",
                             std::string("q\"uo\\te"), std::string("'")}) {
    ClaudeHook odd(home.path(), home.path() / folder);
    auto result = runner.run({"/bin/sh", {"-c", "printf %s " + odd.quotedScriptPath()}, 5});
    EXPECT_EQ(result.output, odd.scriptURL().string()) << folder;
  }
  EXPECT_FALSE(std::filesystem::exists(trap));
  EXPECT_EQ(ClaudeHook(home.path(), "/x/it's").quotedScriptPath(), "'/x/it'\\''s/claude-permission-hook.sh'");
}

TEST_F(ClaudeHookTest, InstallOnAFileWithoutHooksKeepsEverythingAndBacksUpOnce) {
  const std::string original = R"({"model": "opus", "env": {"URL": "https://example.com/a"}, "zeta": [1, 2]})";
  writeSettings(original);
  ::chmod(hook.settingsURL().c_str(), 0600);
  ASSERT_TRUE(hook.install().ok());

  JSON expected = JSON::parse(original);
  expected["hooks"] = {{"PermissionRequest", JSON::array({ours()})}};
  EXPECT_EQ(settings(), expected);
  // Pretty-printed, keys sorted, "/" as it is.
  EXPECT_EQ(settingsText(), *writePrettyJSON(expected) + "\n");
  EXPECT_NE(settingsText().find("\"https://example.com/a\""), std::string::npos);
  // The file may hold secrets: it keeps its permission bits.
  EXPECT_EQ(modeOf(hook.settingsURL()), 0600u);
  EXPECT_EQ(readFile(hook.backupURL()), original);
  EXPECT_TRUE(hook.isInstalled());

  // A second install leaves one entry of ours and the first backup as it was.
  ASSERT_TRUE(hook.install().ok());
  EXPECT_EQ(settings(), expected);
  EXPECT_EQ(readFile(hook.backupURL()), original);
}

TEST_F(ClaudeHookTest, InstallKeepsOtherEntriesInOrderAndPutsOursLast) {
  JSON ourBesideAnother = {{"hooks", JSON::array({JSON{{"type", "command"}, {"command", "/usr/bin/true"}},
                                                  JSON{{"type", "command"}, {"command", hook.quotedScriptPath()}}})}};
  // An entry for a support folder elsewhere, or with the path unquoted, is not ours.
  JSON elsewhere = other("'/old/place/claude-permission-hook.sh'");
  JSON unquoted = other(hook.scriptURL().string());
  JSON before = {{"hooks",
                  {{"PermissionRequest", JSON::array({other("a"), ourBesideAnother, elsewhere, unquoted, other("b")})},
                   {"PreToolUse", JSON::array({other("lint")})}}}};
  writeSettings(before.dump());
  ASSERT_TRUE(hook.install().ok());
  JSON after = settings();
  EXPECT_EQ(after["hooks"]["PermissionRequest"],
            JSON::array({other("a"), elsewhere, unquoted, other("b"), ours()}));
  EXPECT_EQ(after["hooks"]["PreToolUse"], before["hooks"]["PreToolUse"]);

  // Remove takes ours out and leaves the rest as it was.
  ASSERT_TRUE(hook.remove().ok());
  EXPECT_EQ(settings()["hooks"]["PermissionRequest"], JSON::array({other("a"), elsewhere, unquoted, other("b")}));
  EXPECT_FALSE(hook.isInstalled());
}

TEST_F(ClaudeHookTest, InstallWithoutAFileMakesOneAndNeverMakesTheClaudeFolder) {
  ASSERT_TRUE(hook.install().ok());
  EXPECT_EQ(settings(), JSON({{"hooks", {{"PermissionRequest", JSON::array({ours()})}}}}));
  EXPECT_FALSE(hasBackup());  // there was nothing to back up

  std::filesystem::remove_all(home.path() / ".claude");
  auto installed = hook.install();
  ASSERT_FALSE(installed.ok());
  EXPECT_NE(installed.error().find("~/.claude"), std::string::npos) << installed.error();
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".claude"));
}

TEST_F(ClaudeHookTest, RemoveLeavesNoEmptyContainers) {
  struct Case {
    const char* name;
    JSON before;
    JSON after;
  };
  const JSON onlyOurs = {{"PermissionRequest", JSON::array({ours()})}};
  const JSON stop = {{"Stop", JSON::array({other("x")})}};
  JSON oursAndStop = stop;
  oursAndStop["PermissionRequest"] = JSON::array({ours()});
  const Case cases[] = {
      {"ours was the only hook", JSON({{"model", "opus"}, {"hooks", onlyOurs}}), JSON({{"model", "opus"}})},
      {"other events stay", JSON({{"hooks", oursAndStop}}), JSON({{"hooks", stop}})},
      {"nothing of ours: rewritten all the same", JSON({{"hooks", stop}}), JSON({{"hooks", stop}})},
      {"an empty hooks object goes", JSON({{"a", 1}, {"hooks", JSON::object()}}), JSON({{"a", 1}})},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(hook.backupURL());
    const std::string original = c.before.dump();  // compact, so the rewrite shows
    writeSettings(original);
    ASSERT_TRUE(hook.remove().ok()) << c.name;
    EXPECT_EQ(settingsText(), *writePrettyJSON(c.after) + "\n") << c.name;
    EXPECT_EQ(readFile(hook.backupURL()), original) << c.name;
  }

  // Without "hooks" nothing is written at all.
  const std::string untouched = R"({"model":"opus"})";
  writeSettings(untouched);
  std::filesystem::remove(hook.backupURL());
  EXPECT_TRUE(hook.remove().ok());
  EXPECT_EQ(settingsText(), untouched);
  EXPECT_FALSE(hasBackup());

  // Without a file neither.
  std::filesystem::remove(hook.settingsURL());
  EXPECT_TRUE(hook.remove().ok());
  EXPECT_FALSE(std::filesystem::exists(hook.settingsURL()));
}

// A file the agent does not understand is never replaced: it would lose what the user had.
TEST_F(ClaudeHookTest, SettingsOfAnUnknownShapeAreRefusedAndLeftUntouched) {
  const char* shapes[] = {
      "not json",
      "",
      "[1, 2]",
      "\"text\"",
      R"({"hooks": []})",
      R"({"hooks": "none"})",
      R"({"hooks": {"PermissionRequest": {"hooks": []}}})",
      R"({"hooks": {"PermissionRequest": [1]}})",
      R"({"hooks": {"PermissionRequest": [{"hooks": []}, "x"]}})",
  };
  for (const char* text : shapes) {
    writeSettings(text);
    for (bool installing : {true, false}) {
      auto changed = installing ? hook.install() : hook.remove();
      EXPECT_FALSE(changed.ok()) << text << (installing ? " install" : " remove");
      EXPECT_EQ(settingsText(), text);
      EXPECT_FALSE(hasBackup()) << text;
    }
    EXPECT_FALSE(hook.isInstalled());
    EXPECT_EQ(hook.timeout(), 60);
  }

  // A settings "file" that cannot be read as one.
  std::filesystem::remove(hook.settingsURL());
  std::filesystem::create_directories(hook.settingsURL() / "inside");
  EXPECT_FALSE(hook.install().ok());
  EXPECT_FALSE(hook.remove().ok());
  EXPECT_TRUE(std::filesystem::is_directory(hook.settingsURL() / "inside"));
  EXPECT_FALSE(hasBackup());
}

TEST_F(ClaudeHookTest, TimeoutComesFromTheFirstUsableHookOfOurs) {
  auto entry = [&](std::vector<JSON> timeouts) {
    JSON hooks = JSON::array();
    for (auto& timeout : timeouts) {
      JSON item = {{"type", "command"}, {"command", hook.quotedScriptPath()}};
      if (!timeout.is_null()) item["timeout"] = timeout;
      hooks.push_back(item);
    }
    return JSON{{"hooks", hooks}};
  };
  struct Case {
    JSON entries;
    double timeout;
  };
  const Case cases[] = {
      {JSON::array({entry({120})}), 120},
      {JSON::array({entry({0})}), 60},
      {JSON::array({entry({-5})}), 60},
      {JSON::array({entry({"120"})}), 60},
      {JSON::array({entry({nullptr})}), 60},
      {JSON::array({entry({12.5})}), 12.5},
      // A matching hook without a usable timeout does not end the search.
      {JSON::array({entry({nullptr, 90})}), 90},
      {JSON::array({entry({0}), entry({45})}), 45},
      // Another script's timeout is not ours.
      {JSON::array({JSON{{"hooks", JSON::array({JSON{{"command", "'/elsewhere'"}, {"timeout", 10}}})}}, entry({30})}),
       30},
  };
  for (const auto& c : cases) {
    writeSettings(JSON{{"hooks", {{"PermissionRequest", c.entries}}}}.dump());
    EXPECT_EQ(hook.timeout(), c.timeout) << c.entries.dump();
    EXPECT_TRUE(hook.isInstalled());
  }
  std::filesystem::remove(hook.settingsURL());
  EXPECT_EQ(hook.timeout(), 60);
  EXPECT_FALSE(hook.isInstalled());
}

}  // namespace
}  // namespace zidaz
