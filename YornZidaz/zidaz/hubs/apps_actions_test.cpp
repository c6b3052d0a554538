// The running apps through the dispatcher: "app.activate", "app.quit" with its check, and "apps".

#include "base/file_io.h"
#include "platform/testing/test_mac.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

class AppsActionsTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;

  void SetUp() override {
    JSON running = JSON::parse(R"([
      {"pid": 1, "name": "Finder", "bundle": "com.apple.finder"},
      {"pid": 2, "name": "Helper", "policy": "accessory"},
      {"pid": 3, "name": "Pages", "bundle": "com.example.pages", "onQuit": "stays",
       "bundleURL": "file:///Applications/Pages.app/"},
      {"pid": 4, "onQuit": "stays"},
      {"pid": 5, "name": "Notes", "onQuit": "stays"},
      {"pid": 6, "name": "Quitter"}
    ])");
    JSON windows = JSON::parse(R"([
      {"pid": 3, "title": "Report", "sheet": true},
      {"pid": 4, "subrole": "AXDialog"},
      {"pid": 5, "title": "Note"}
    ])");
    mac = std::make_unique<testing::TestMac>(
        dispatcher, JSON{{"workspace", {{"running", running}}},
                         {"windowServer", {{"windows", windows}}},
                         {"accessibility", {{"trusted", true}}}});
    std::filesystem::create_directories(mac->platform.supportFolder());
    writeFileAtomically(mac->platform.supportFolder() / "config.json",
                        JSON{{"port", 8787}, {"key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}.dump());
    desk = PairingDesk::make(dispatcher, mac->panels, mac->application, mac->hostNames);
    agent = Zidaz::make(mac->platform, dispatcher, *desk, {});
  }

  // The reply, after `settle` seconds when the action waits that long (and not before).
  std::optional<HTTPResponse> action(const JSON& body, double settle = 0) {
    std::optional<HTTPResponse> answer;
    HTTPRequest request{"POST", "/v1/action", {}, body.dump()};
    agent->handleAuthenticated(request, "/v1/action", {}, [&](HTTPResponse response) { answer = std::move(response); });
    dispatcher.runUntilIdle();
    if (settle > 0) {
      EXPECT_FALSE(answer) << "replied before its settling delay";
      dispatcher.advance(settle - 0.01);
      EXPECT_FALSE(answer) << "replied before its settling delay";
      dispatcher.advance(0.01);
    }
    return answer;
  }
  static JSON json(const std::optional<HTTPResponse>& response) {
    return response ? parseJSON(response->body).value_or(JSON()) : JSON();
  }
  static void expectError(const std::optional<HTTPResponse>& response, int status, const std::string& text) {
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(json(response)["error"], text);
  }
};

TEST_F(AppsActionsTest, TheReportListsTheRegularApps) {
  std::optional<HTTPResponse> answer;
  agent->handleAuthenticated({"GET", "/v1/state", {}, ""}, "/v1/state", {},
                             [&](HTTPResponse response) { answer = std::move(response); });
  dispatcher.runUntilIdle();
  std::vector<int> pids;
  const JSON apps = json(answer)["state"]["apps"];
  for (const JSON& entry : apps) pids.push_back(entry["pid"].get<int>());
  EXPECT_EQ(pids, (std::vector<int>{4, 1, 5, 3, 6}));
}

TEST_F(AppsActionsTest, QuitRefusalsReplyAtOnce) {
  expectError(action({{"id", "app.quit"}}), 400, "app.quit needs an app");
  expectError(action({{"id", "app.quit"}, {"value", 4294967297LL}}), 400, "app.quit needs an app");
  expectError(action({{"id", "app.quit"}, {"value", 1}}), 400, "The Finder app stays open.");
  expectError(action({{"id", "app.quit"}, {"value", 2}}), 400, "That app is no longer running.");
  expectError(action({{"id", "app.quit"}, {"value", 77}}), 400, "That app is no longer running.");
}

TEST_F(AppsActionsTest, AQuitIsCheckedAgainAfterItsDelay) {
  struct Case {
    int pid;
    std::optional<std::string> asking;
  };
  const Case cases[] = {
      {3, "Pages is asking something on the Mac before it quits. Answer it there."},
      {4, "That app is asking something on the Mac before it quits. Answer it there."},
      {5, std::nullopt},  // still running, nothing asked
      {6, std::nullopt},  // gone
  };
  for (const Case& c : cases) {
    auto reply = action({{"id", "app.quit"}, {"value", c.pid}}, 0.8);
    if (c.asking) {
      expectError(reply, 400, *c.asking);
    } else {
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200) << c.pid;
      EXPECT_TRUE(json(reply)["state"].contains("apps")) << c.pid;
    }
  }
  std::vector<int> pids;
  for (const auto& app : mac->workspace.runningApplications()) pids.push_back(app.pid);
  EXPECT_EQ(pids, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(AppsActionsTest, ActivatingNeedsARunningAppAndRepliesOnceSettled) {
  expectError(action({{"id", "app.activate"}}), 404, "That app is no longer running.");
  expectError(action({{"id", "app.activate"}, {"value", 77}}), 404, "That app is no longer running.");
  auto reply = action({{"id", "app.activate"}, {"value", 3}}, 0.3);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(mac->effects("workspace"), (std::vector<std::string>{"openApplication"}));
  const JSON apps = json(reply)["state"]["apps"];
  ASSERT_FALSE(apps.empty());
  for (const JSON& entry : apps) EXPECT_EQ(entry["active"], entry["pid"] == 3);
}

}  // namespace
}  // namespace zidaz
