#include "claude/claude_sessions.h"

#include "base/dispatch.h"
#include "base/file_io.h"
#include "claude/testing/paced_typing.h"
#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zidaz {
namespace {

constexpr char kHost[] = "local_abc-1";
constexpr char kOtherHost[] = "local_other";

// A `ps` that names each process's parent as the pid below it, counting its runs; or one that hangs.
class FakeParents final : public ToolRunner {
 public:
  bool hangs = false;
  std::vector<ToolRequest> runs;
  ToolResult run(const ToolRequest& request) override {
    runs.push_back(request);
    ToolResult result{.launched = true, .exitStatus = 0};
    if (hangs) {
      result.timedOut = true;
      result.exitStatus = -1;
    }
    result.output = "  " + std::to_string(std::stoi(request.arguments.back()) - 1) + "\n";
    return result;
  }
};

// The workspace of the test Mac, which brings another app forward once the frontmost app has been
// asked for `flipAfter` times, as a user clicking elsewhere would.
class ClickingWorkspace final : public Workspace {
 public:
  ClickingWorkspace(StandInWorkspace& inner, StandInMac& mac) : inner_(inner), mac_(mac) {}
  int flipAfter = -1;
  mutable int asked = 0;

  bool openURL(const std::string& url) override { return inner_.openURL(url); }
  std::vector<RunningApplication> runningApplications() const override {
    if (++asked == flipAfter + 1) {
      mac_.change([](JSON& model) {
        for (JSON& entry : model["workspace"]["running"]) entry["active"] = entry["bundle"] == "com.apple.Terminal";
      });
    }
    return inner_.runningApplications();
  }
  bool isPackage(const std::filesystem::path& path) const override { return inner_.isPackage(path); }
  bool activate(int32_t pid, bool allWindows) override { return inner_.activate(pid, allWindows); }
  bool terminate(int32_t pid) override { return inner_.terminate(pid); }
  void openApplication(const std::string& url, const OpenConfiguration& configuration,
                       std::function<void(bool)> completion) override {
    inner_.openApplication(url, configuration, std::move(completion));
  }
  std::optional<std::string> applicationURL(const std::string& bundleID) const override {
    return inner_.applicationURL(bundleID);
  }
  bool openApplication(const std::filesystem::path& path) override { return inner_.openApplication(path); }
  std::optional<Image> applicationIcon(int32_t pid) const override { return inner_.applicationIcon(pid); }
  std::optional<Image> fileIcon(const std::string& path) const override { return inner_.fileIcon(path); }

 private:
  StandInWorkspace& inner_;
  StandInMac& mac_;
};

JSON runningApps(int32_t desktopPid) {
  return JSON::array({{{"pid", desktopPid}, {"bundle", "com.anthropic.claudefordesktop"}, {"name", "Claude"}},
                      {{"pid", desktopPid}, {"bundle", "com.apple.Terminal"}, {"name", "Terminal"}, {"active", true}}});
}

class SessionReplyTest : public ::testing::Test {
 protected:
  JSON description = {{"accessibility", {{"trusted", true}}},
                      {"workspace", {{"running", runningApps(::getpid())}}},
                      {"claudeDesktop", {{"opensSessions", true}, {"receivesReplies", true}}}};
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::unique_ptr<ClaudeSessions> sessions;
  std::unique_ptr<ClickingWorkspace> workspace;
  std::unique_ptr<testing::PacedTypist> typist;

  void build() {
    mac = std::make_unique<testing::TestMac>(dispatcher, description);
    sessions = std::make_unique<ClaudeSessions>(mac->home.path(), dispatcher.clock(), mac->processProbe);
    workspace = std::make_unique<ClickingWorkspace>(mac->workspace, mac->mac);
    typist = std::make_unique<testing::PacedTypist>(dispatcher, mac->inputEvents);
    registerSession("desk.json", {{"pid", ::getpid()}, {"sessionId", "s-desk"}, {"hostSessionId", kHost}});
    registerSession("cli.json", {{"pid", ::getpid()}, {"sessionId", "s-cli"}});
    desktopFile(kHost, {{"title", "shop"}});
  }

  void writeJSON(const std::filesystem::path& file, const JSON& content) {
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(writeFileAtomically(file, content.dump()));
  }
  void registerSession(const std::string& name, const JSON& entry) { writeJSON(sessions->registryFolder() / name, entry); }
  std::filesystem::path desktopFile(const std::string& host, const JSON& content) {
    auto file = sessions->desktopFolder() / "a/b" / (host + ".json");
    writeJSON(file, content);
    return file;
  }

  // The paced typing posts through the Mac's key events, which the stand-in desktop app sees.
  ClaudeSessions::MacReach reach() {
    return {.dispatcher = dispatcher,
            .workspace = *workspace,
            .tools = mac->tools,
            .ps = "/bin/ps",
            .accessibility = mac->accessibility,
            .defaults = mac->defaults,
            .isScreenLocked =
                [this] {
                  auto session = mac->windowServer.sessionDictionary();
                  return session && session->is_object() && session->value("CGSSessionScreenIsLocked", 0) != 0;
                },
            .typing = typist->typing()};
  }

  // The reply as the work queue runs it, and the seconds it took on the clock.
  std::pair<std::optional<std::string>, double> reply(const std::string& id, const std::string& text) {
    std::unique_ptr<Queue> work = dispatcher.makeConcurrentQueue("yorn.zidaz.work");
    std::optional<std::optional<std::string>> answer;
    const double start = dispatcher.clock().monotonic();
    work->async([&] { answer = sessions->reply(reach(), id, text); });
    dispatcher.runUntilIdle();
    EXPECT_TRUE(answer.has_value());
    return {answer.value_or(std::nullopt), dispatcher.clock().monotonic() - start};
  }

  std::vector<std::string> journal(const std::string& service) {
    std::vector<std::string> out;
    for (const auto& entry : mac->journal.entries(service)) out.push_back(entry.effect + " " + entry.details.dump());
    return out;
  }
};

TEST_F(SessionReplyTest, RefusalsInOrderOpenNothing) {
  struct Case {
    const char* name;
    std::function<void(JSON&)> mac;
    std::string id, text, error;
  };
  const Case cases[] = {
      {"nothing after trimming", [](JSON& d) { d["accessibility"]["trusted"] = false; }, "s-desk", " \n\t \n",
       "There is nothing to send to that session."},
      {"a command-line session", [](JSON& d) { d["accessibility"]["trusted"] = false; }, "s-cli", "hi",
       "That session does not run in the Claude app, so it cannot be typed into from here."},
      {"an unknown session", [](JSON&) {}, "s-gone", "hi",
       "That session does not run in the Claude app, so it cannot be typed into from here."},
      {"no trust", [](JSON& d) {
         d["accessibility"]["trusted"] = false;
         d["windowServer"]["session"]["CGSSessionScreenIsLocked"] = 1;
       }, "s-desk", "hi", "Typing into a session needs Accessibility permission on the Mac."},
      {"locked", [](JSON& d) { d["windowServer"]["session"]["CGSSessionScreenIsLocked"] = 1; }, "s-desk", "hi",
       "The Mac is locked. Unlock it to reply to a session."},
  };
  for (const Case& c : cases) {
    description = {{"accessibility", {{"trusted", true}}}, {"workspace", {{"running", runningApps(::getpid())}}},
                   {"claudeDesktop", {{"opensSessions", true}}}};
    c.mac(description);
    build();
    EXPECT_EQ(reply(c.id, c.text).first, c.error) << c.name;
    EXPECT_TRUE(journal("workspace").empty()) << c.name;
    EXPECT_TRUE(typist->handedOver.empty()) << c.name;
  }
  // Typing switched off comes before trust and the lock.
  description["accessibility"]["trusted"] = false;
  build();
  mac->defaults.set("input.allowed", false);
  EXPECT_EQ(reply("s-desk", "hi").first,
            "Typing is turned off in the Vantrel Zidaz menu on the Mac, so the session was not sent anything.");
  EXPECT_TRUE(journal("workspace").empty());
}

TEST_F(SessionReplyTest, TwoLinesAreTypedAndTheSessionShowsThem) {
  build();
  auto [error, seconds] = reply("s-desk", "\n  a\nb \n\n");
  EXPECT_EQ(error, std::nullopt);
  ASSERT_EQ(typist->handedOver.size(), 1u);
  EXPECT_EQ(typist->handedOver[0], (std::vector<TypingStep>{TypingStep::chunk(u"a"), TypingStep::key(36, 0x20000),
                                                    TypingStep::chunk(u"b"), TypingStep::key(36)}));
  EXPECT_EQ(journal("workspace"),
            (std::vector<std::string>{R"(openURL {"opened":true,"url":"claude://code/continue?session=local_abc-1"})"}));
  EXPECT_EQ(journal("claudeDesktop"),
            (std::vector<std::string>{R"(focusSession {"host":"local_abc-1"})", R"(receiveReply {"host":"local_abc-1"})"}));
  // One poll to come forward, the pause, four steps 3 ms apart, one poll to confirm.
  EXPECT_NEAR(seconds, 0.3 + 0.4 + 4 * 0.003 + 0.3, 1e-6);
}

TEST_F(SessionReplyTest, AnotherSessionInFrontTypesNothing) {
  build();
  desktopFile(kOtherHost, {{"lastFocusedAt", 9e15}});
  auto [error, seconds] = reply("s-desk", "hi");
  EXPECT_EQ(error, "The Mac could not bring that session to the front, so nothing was typed. Nothing was sent to that session.");
  EXPECT_NEAR(seconds, 14 * 0.3, 1e-6);
  EXPECT_EQ(workspace->asked, 14);
  EXPECT_EQ(journal("workspace").size(), 1u);  // the link, once
  EXPECT_TRUE(journal("inputEvents").empty());
}

TEST_F(SessionReplyTest, NoConfirmationAfterTyping) {
  description["claudeDesktop"]["receivesReplies"] = false;
  build();
  auto [error, seconds] = reply("s-desk", "hi");
  EXPECT_EQ(error, "The reply was typed on the Mac, but that session does not show it as received. Look at the session on the Mac.");
  EXPECT_NEAR(seconds, 0.3 + 0.4 + 2 * 0.003 + 20 * 0.3, 1e-6);
  EXPECT_EQ(journal("inputEvents").size(), 4u);
}

TEST_F(SessionReplyTest, AnotherAppInFrontStopsTheTyping) {
  // Just before typing begins: the first look (the poll) sees the app, the second (typing) does not.
  build();
  workspace->flipAfter = 1;
  EXPECT_EQ(reply("s-desk", "hi").first,
            "The Mac could not bring that session to the front, so nothing was typed. Nothing was sent to that session.");
  EXPECT_TRUE(typist->handedOver.empty());
  EXPECT_TRUE(journal("inputEvents").empty());

  // Midway through a long reply: what was typed stays, the rest and the Return are not typed, and
  // the reply says so at once.
  build();
  workspace->flipAfter = 4;
  auto [error, seconds] = reply("s-desk", std::string(100, 'x'));
  EXPECT_EQ(error, "The reply was typed on the Mac, but that session does not show it as received. Look at the session on the Mac.");
  EXPECT_EQ(journal("inputEvents").size(), 2u * 3);  // three chunks typed, down and up
  EXPECT_TRUE(journal("claudeDesktop").size() == 1);  // focused, never received
  EXPECT_LT(seconds, 1.0);
}

TEST(ReplySteps, ChunksLinesAndTheEnd) {
  // Ten emoji are twenty UTF-16 units: a pair is never split.
  std::string emoji;
  for (int i = 0; i < 10; ++i) emoji += "\xF0\x9F\x98\x80";
  auto steps = replySteps(emoji);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].text.size(), 16u);
  EXPECT_EQ(steps[1].text.size(), 4u);
  EXPECT_EQ(steps[2], TypingStep::key(36));
  // A high surrogate at the 16th place moves to the next chunk.
  steps = replySteps("a" + emoji);
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[0].text.size(), 15u);

  // A carriage return stays part of its line; an empty line is only its Shift+Return.
  EXPECT_EQ(replySteps("a\r\n\nb"), (std::vector<TypingStep>{TypingStep::chunk(u"a\r"), TypingStep::key(36, 0x20000),
                                                               TypingStep::key(36, 0x20000), TypingStep::chunk(u"b"),
                                                               TypingStep::key(36)}));
  // Only the first 4000 characters.
  size_t units = 0;
  for (const TypingStep& step : replySteps(std::string(5000, 'z'))) units += step.text.size();
  EXPECT_EQ(units, 4000u);
}

class SessionFocusTest : public SessionReplyTest {
 protected:
  FakeParents parents;
  ClaudeSessions::MacReach fakeReach() {
    ClaudeSessions::MacReach real = reach();
    return {real.dispatcher, real.workspace, parents, "/bin/ps", real.accessibility, real.defaults, real.isScreenLocked, real.typing};
  }
  void appAt(int32_t pid, JSON extra = JSON::object()) {
    mac->mac.change([&](JSON& model) {
      JSON app = {{"pid", pid}, {"bundle", "com.apple.Terminal"}};
      app.update(extra);
      model["workspace"]["running"] = JSON::array({{{"pid", pid + 1}, {"bundle", "helper"}, {"policy", "accessory"}}, app});
    });
  }
};

TEST_F(SessionFocusTest, ADesktopSessionOpensItsLink) {
  build();
  EXPECT_TRUE(sessions->focus(reach(), "s-desk"));
  EXPECT_EQ(journal("claudeDesktop"), (std::vector<std::string>{R"(focusSession {"host":"local_abc-1"})"}));
  // Without the desktop app nothing answers the link.
  description.erase("claudeDesktop");
  build();
  EXPECT_FALSE(sessions->focus(reach(), "s-desk"));
  EXPECT_FALSE(sessions->focus(reach(), "s-unknown"));
}

TEST_F(SessionFocusTest, ARealProcessChainFindsTheAppTwoUp) {
  build();
  // This test's process is the app; a shell it starts runs sleep, the session's process.
  std::string shell = "/bin/sh", flag = "-c", script = "sleep 60; :";
  char* argv[] = {shell.data(), flag.data(), script.data(), nullptr};
  pid_t sh = 0;
  ASSERT_EQ(::posix_spawn(&sh, shell.c_str(), nullptr, nullptr, argv, environ), 0);
  int32_t sleeper = 0;
  for (int tries = 0; tries < 500 && !sleeper; ++tries) {
    std::ifstream children("/proc/" + std::to_string(sh) + "/task/" + std::to_string(sh) + "/children");
    if (!(children >> sleeper)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(sleeper, 0);
  registerSession("chain.json", {{"pid", sleeper}, {"sessionId", "s-chain"}});
  appAt(::getpid(), {{"bundleURL", "file:///Applications/Utilities/Terminal.app/"}});
  EXPECT_TRUE(sessions->focus(reach(), "s-chain"));
  EXPECT_EQ(journal("workspace"), (std::vector<std::string>{
      R"(openApplication {"activates":true,"addsToRecents":true,"hides":false,"url":"file:///Applications/Utilities/Terminal.app/"})"}));
  ::kill(sh, SIGKILL);
  ::kill(sleeper, SIGKILL);
  ::waitpid(sh, nullptr, 0);
}

TEST_F(SessionFocusTest, EightProcessesAtMost) {
  build();
  // Seven ancestors up: found, brought forward with all its windows (it has no bundle URL).
  appAt(::getpid() - 7);
  EXPECT_TRUE(sessions->focus(fakeReach(), "s-cli"));
  EXPECT_EQ(parents.runs.size(), 7u);
  EXPECT_EQ(journal("workspace").back(), "activate {\"allWindows\":true,\"pid\":" + std::to_string(::getpid() - 7) + "}");
  EXPECT_EQ(parents.runs[0].arguments, (std::vector<std::string>{"-o", "ppid=", "-p", std::to_string(::getpid())}));
  EXPECT_EQ(parents.runs[0].timeLimit, 2);

  // Eight up is beyond the walk.
  parents.runs.clear();
  appAt(::getpid() - 8);
  EXPECT_FALSE(sessions->focus(fakeReach(), "s-cli"));
  EXPECT_EQ(parents.runs.size(), 8u);

  // A ps that reaches its limit counts as a failed launch, whatever it printed.
  parents.runs.clear();
  parents.hangs = true;
  appAt(::getpid() - 1);
  EXPECT_FALSE(sessions->focus(fakeReach(), "s-cli"));
  EXPECT_EQ(parents.runs.size(), 1u);
}

}  // namespace
}  // namespace zidaz
