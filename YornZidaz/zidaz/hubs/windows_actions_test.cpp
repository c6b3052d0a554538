// The windows through the agent: GET "/v1/app/windows", "window.place", "window.close", tidying and
// putting back, and the report keys "locked", "windows" and "tidied".

#include "base/file_io.h"
#include "controls/window_tidy.h"
#include "platform/testing/test_mac.h"
#include "zidaz/hubs/testing/action_calls.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

class WindowsActionsTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;
  WindowTidy tidy{dispatcher.clock()};

  void SetUp() override { build(JSON::object()); }

  void build(JSON changes) {
    JSON description = JSON::parse(R"({
      "accessibility": {"trusted": true},
      "displays": {"list": [{"id": 1, "name": "Built-in", "frame": {"x": 0, "y": 0, "width": 1440, "height": 900},
                             "visible": {"x": 0, "y": 25, "width": 1440, "height": 875}}]},
      "workspace": {"running": [{"pid": 10, "name": "Pages"}, {"pid": 11}]},
      "windowServer": {"session": {"CGSSessionScreenIsLocked": 0}, "windows": [
        {"number": 7, "pid": 10, "title": "Report", "frame": {"x": 40, "y": 60, "width": 600, "height": 400}},
        {"number": 8, "pid": 10, "frame": {"x": 3000, "y": 60, "width": 600, "height": 400}},
        {"pid": 10, "frame": {"x": 40, "y": 60, "width": 600, "height": 400}},
        {"number": 9, "pid": 11, "close": "asks", "frame": {"x": 100, "y": 100, "width": 500, "height": 300}}]}
    })");
    description.merge_patch(changes);
    agent.reset();
    mac = std::make_unique<testing::TestMac>(dispatcher, std::move(description));
    std::filesystem::create_directories(mac->platform.supportFolder());
    writeFileAtomically(mac->platform.supportFolder() / "config.json",
                        JSON{{"port", 8787}, {"key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}.dump());
    desk = PairingDesk::make(dispatcher, mac->panels, mac->application, mac->hostNames);
    agent = Zidaz::make(mac->platform, dispatcher, *desk, {.tidy = &tidy});
  }

  std::optional<HTTPResponse> get(const std::string& path, const std::map<std::string, std::string>& query) {
    std::optional<HTTPResponse> answer;
    agent->handleAuthenticated({"GET", path, {}, ""}, path, query, [&](HTTPResponse response) { answer = std::move(response); });
    dispatcher.runUntilIdle();
    return answer;
  }
  std::optional<HTTPResponse> action(const JSON& body, double settle = 0) {
    return testing::settledAction(*agent, dispatcher, body, settle);
  }
  static JSON json(const std::optional<HTTPResponse>& response) { return testing::replyJSON(response); }
  static void expectError(const std::optional<HTTPResponse>& response, const std::string& text) {
    ASSERT_TRUE(response) << text;
    EXPECT_EQ(response->status, 400) << text;
    EXPECT_EQ(json(response)["error"], text);
  }
  std::vector<std::string> journalOrder() {
    std::vector<std::string> order;
    for (const auto& entry : mac->journal.entries())
      if (entry.service == "accessibility" || entry.service == "workspace")
        order.push_back(entry.effect + " " + entry.details.value("attribute", entry.details.value("action", std::string())));
    return order;
  }
};

TEST_F(WindowsActionsTest, AppWindows) {
  const JSON windows = json(get("/v1/app/windows", {{"pid", "10"}}))["windows"];
  ASSERT_EQ(windows.size(), 2u) << "a window without a number is left out";
  EXPECT_EQ(windows[0]["id"], 7);
  EXPECT_EQ(windows[0]["display"], 1);
  EXPECT_EQ(windows[1]["id"], 8);
  EXPECT_FALSE(windows[1].contains("display")) << "off every display";
  EXPECT_EQ(windows[1]["x"], 3000);

  auto refused = get("/v1/app/windows", {{"pid", "4294967296"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(json(refused)["error"], "app windows needs an app");

  for (const char* changes : {R"({"accessibility": {"trusted": false}})",
                              R"({"windowServer": {"session": {"CGSSessionScreenIsLocked": 1}}})"}) {
    build(JSON::parse(changes));
    auto answer = get("/v1/app/windows", {{"pid", "10"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(json(answer)["windows"], JSON::array()) << changes;
  }
}

TEST_F(WindowsActionsTest, PlacingRefusesBadArgumentsAtOnce) {
  const char* text = "window.place needs an app, a screen and a zone";
  expectError(action({{"id", "window.place"}, {"display", 1}, {"side", "left"}}), text);
  expectError(action({{"id", "window.place"}, {"value", 4294967296LL}, {"display", 1}, {"side", "left"}}), text);
  expectError(action({{"id", "window.place"}, {"value", 10}, {"display", 1}, {"side", "above"}}), text);
  expectError(action({{"id", "window.place"}, {"value", 10}, {"display", 5}, {"side", "left"}}), text);
  expectError(action({{"id", "window.place"}, {"value", 10}, {"side", "left"}}), text);
  EXPECT_TRUE(mac->journal.entries("accessibility").empty());
}

TEST_F(WindowsActionsTest, PlacingMovesAndRepliesOnceSettled) {
  auto reply = action({{"id", "window.place"}, {"value", 10}, {"display", 1}, {"side", "left"}, {"window", 7}}, 0.35);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(journalOrder(), (std::vector<std::string>{"set AXPosition", "set AXSize", "set AXPosition", "set AXSize",
                                                      "action AXRaise", "activate "}));
  const JSON listed = json(reply)["state"]["windows"];
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0], JSON::parse(R"({"pid": 10, "display": 1, "id": 7, "x": 0, "y": 25, "width": 720, "height": 875})"));

  struct Case {
    JSON changes;
    JSON body;
    const char* text;
  };
  const Case cases[] = {
      {JSON::object(), {{"window", 99}}, "That window has closed."},
      {{{"accessibility", {{"trusted", false}}}}, JSON::object(),
       "Moving windows needs Accessibility permission. On the Mac, choose Allow keyboard and window control in the "
       "Vantrel Zidaz menu."},
      {{{"windowServer", {{"session", {{"CGSSessionScreenIsLocked", 1}}}}}}, JSON::object(),
       "The Mac is locked. Unlock it to move windows."},
  };
  for (const Case& c : cases) {
    build(c.changes);
    JSON body = {{"id", "window.place"}, {"value", 10}, {"display", 1}, {"side", "fill"}};
    body.update(c.body);
    expectError(action(body, 0.35), c.text);
  }
}

TEST_F(WindowsActionsTest, Closing) {
  expectError(action({{"id", "window.close"}, {"value", 10}}), "window.close needs an app and a window");
  expectError(action({{"id", "window.close"}, {"window", 7}}), "window.close needs an app and a window");
  expectError(action({{"id", "window.close"}, {"value", 11}, {"window", 9}}, 0.4),
              "That app is asking something on the Mac before that window closes. Answer it there.");
  auto closed = action({{"id", "window.close"}, {"value", 10}, {"window", 7}}, 0.4);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, 200);
  expectError(action({{"id", "window.close"}, {"value", 10}, {"window", 7}}, 0.4), "That window has already closed.");
  EXPECT_EQ(journalOrder(), (std::vector<std::string>{"action AXPress", "action AXPress"}));
  build(JSON::parse(R"({"accessibility": {"trusted": false}})"));
  expectError(action({{"id", "window.close"}, {"value", 10}, {"window", 7}}, 0.4),
              "Closing a window needs Accessibility permission. On the Mac, choose Allow keyboard and window control "
              "in the Vantrel Zidaz menu.");
  build(JSON::parse(R"({"windowServer": {"session": {"CGSSessionScreenIsLocked": 1}}})"));
  expectError(action({{"id", "window.close"}, {"value", 10}, {"window", 7}}, 0.4),
              "The Mac is locked. Unlock it to close windows.");
}

TEST_F(WindowsActionsTest, TidyAndPutBackThroughTheReport) {
  auto first = action({{"id", "windows.putback"}}, 0.4);
  expectError(first, "There is nothing to put back.");
  auto tidied = action({{"id", "windows.tidy"}}, 0.4);
  ASSERT_TRUE(tidied);
  EXPECT_EQ(tidied->status, 200);
  EXPECT_EQ(json(tidied)["state"]["tidied"], true);
  EXPECT_EQ(json(tidied)["state"]["locked"], false);
  auto back = action({{"id", "windows.putback"}}, 0.4);
  ASSERT_TRUE(back);
  EXPECT_EQ(json(back)["state"]["tidied"], false);
  expectError(action({{"id", "windows.tidy"}, {"display", 5}}, 0.4), "There are no windows to tidy on that screen.");
}

TEST_F(WindowsActionsTest, OverLoopback) {
  agent->config().port = 0;  // an ephemeral port
  agent->start();
  ASSERT_TRUE(dispatcher.runUntil([this] { return agent->server() && agent->server()->localPort() != 0; }));
  const uint16_t port = agent->server()->localPort();
  int nonce = 0;
  auto send = [&](const std::string& method, const std::string& path, const std::string& body = "") {
    return testing::signedLoopbackCall(*agent, dispatcher, port, method, path, body, "windows-" + std::to_string(nonce++));
  };
  JSON reply = send("GET", "/v1/app/windows?pid=10");
  EXPECT_EQ(reply["status"], 200);
  ASSERT_EQ(reply["windows"].size(), 2u);
  for (const JSON& window : reply["windows"]) EXPECT_NE(window["id"], 0);
  EXPECT_FALSE(reply["windows"][1].contains("display"));
  reply = send("GET", "/v1/app/windows?pid=4294967296");
  EXPECT_EQ(reply["status"], 400);
  EXPECT_EQ(reply["error"], "app windows needs an app");

  reply = send("POST", "/v1/action", JSON{{"id", "window.place"}, {"value", 10}, {"display", 1}, {"side", "right"}}.dump());
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["state"]["windows"][0]["x"], 720);
  reply = send("POST", "/v1/action", JSON{{"id", "window.close"}, {"value", 10}, {"window", 8}}.dump());
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(journalOrder(), (std::vector<std::string>{"set AXPosition", "set AXSize", "set AXPosition", "set AXSize",
                                                      "action AXRaise", "activate ", "action AXPress"}));
  agent->server()->stop();
}

TEST_F(WindowsActionsTest, AnAgentWithoutTheTidyHasNoTidyRows) {
  agent = Zidaz::make(mac->platform, dispatcher, *desk, {});
  auto reply = action({{"id", "windows.tidy"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  auto state = get("/v1/state", {});
  EXPECT_FALSE(json(state)["state"].contains("tidied"));
  EXPECT_TRUE(json(state)["state"].contains("windows"));
}

}  // namespace
}  // namespace zidaz
