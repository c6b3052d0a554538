// GET "/v1/updates" over loopback, signed as the device signs it, and the action "updates.open".

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file_io.h"
#include "health/app_updates.h"
#include "health/testing/fixture_apps.h"
#include "http/testing/https_test_server.h"
#include "http/testing/test_client.h"
#include "platform/testing/test_mac.h"
#include "zidaz/hubs/testing/action_calls.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/trust/request_verifier.h"
#include "zidaz/zidaz.h"
#include "zidaz/testing/paired_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zidaz {
namespace {


std::string feedOf(const std::string& build) {
  return "<rss><channel><item><sparkle:version>" + build + "</sparkle:version></item></channel></rss>";
}

class UpdatesRouteTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher, {{"systemVersion", "14.5"}, {"locale", "en_US"}}};
  const std::filesystem::path apps = mac.home.path() / "Applications";
  testing::HTTPSTestServer server{[](const testing::ServedRequest& request) {
    if (request.target == "/lookup?bundleId=com.example.store&entity=macSoftware&country=US")
      return testing::ServedReply{.body = R"({"results": [{"version": "3.0", "trackId": 77}]})"};
    return testing::ServedReply{.body = feedOf("2")};
  }};
  AppUpdates updates{mac.platform, dispatcher,
                     {.lookupBase = server.base(), .trustedCertificates = server.certificate()}};
  std::shared_ptr<PairingDesk> desk = PairingDesk::make(dispatcher, mac.panels, mac.application, mac.hostNames);
  std::shared_ptr<Zidaz> agent;
  uint16_t port = 0;
  int nonce = 0;

  void start(ZidazComponents components) {
    std::filesystem::create_directories(mac.platform.supportFolder());
    writeFileAtomically(mac.platform.supportFolder() / "config.json",
                        JSON{{"port", 8787}, {"key", kKey}, {"actions", JSON::array()}}.dump());
    agent = Zidaz::make(mac.platform, dispatcher, *desk, components);
    agent->config().port = 0;
    agent->start();
    ASSERT_TRUE(dispatcher.runUntil([this] { return agent->server() && agent->server()->localPort() != 0; }));
    port = agent->server()->localPort();
  }

  void feedApp(const std::string& name) {
    testing::writeApp(apps, {name,
                             {{"CFBundleIdentifier", "com.example." + name},
                              {"CFBundleShortVersionString", "1.0"},
                              {"SUFeedURL", server.base() + "/feeds/" + name}}});
  }

  std::pair<int, JSON> get(const std::string& path) {
    const std::string time = std::to_string(static_cast<long long>(dispatcher.clock().now()));
    const std::string once = "device-nonce-" + std::to_string(nonce++);
    HTTPRequest request{"GET", path, {}, {}};
    const std::string sign =
        hexString(crypto::hmacSha256(*base64Decode(kKey), RequestVerifier::signedMessage(request, time, once)));
    std::string text = "GET " + path + " HTTP/1.1\r\nx-yorn-time: " + time + "\r\nx-yorn-nonce: " + once +
                       "\r\nx-yorn-sign: " + sign + "\r\n\r\n";
    auto reply = testing::exchange(port, text, [this](const std::function<bool()>& done) { return dispatcher.runUntil(done); });
    return {reply.status, parseJSON(reply.body).value_or(JSON())};
  }

  JSON action(const JSON& body) { return testing::replyJSON(testing::settledAction(*agent, dispatcher, body)); }
};

TEST_F(UpdatesRouteTest, ListsByNameAndOpensWhatIsListed) {
  start({.updates = &updates});
  feedApp("zeta");
  feedApp("Alpha");
  testing::writeApp(apps, {"Store", {{"CFBundleIdentifier", "com.example.store"}, {"CFBundleShortVersionString", "2.1"}}, true});

  auto [status, first] = get("/v1/updates");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(first, (JSON{{"ok", true},
                         {"updates", {{"checking", true}, {"checked", 0}, {"skipped", 0}, {"updates", JSON::array()}}}}));
  // The scan ran on its queue while the agent answered; the next poll has its result.
  dispatcher.runUntilIdle();
  auto [again, listed] = get("/v1/updates");
  EXPECT_EQ(listed["updates"]["checking"], false);
  EXPECT_EQ(listed["updates"]["checked"], 3);
  std::vector<std::string> names;
  for (const JSON& item : listed["updates"]["updates"]) names.push_back(item["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Store", "zeta"}));
  EXPECT_EQ(listed["updates"]["updates"][1],
            (JSON{{"bundle", "com.example.store"}, {"name", "Store"}, {"has", "2.1"}, {"latest", "3.0"}, {"store", true}}));

  EXPECT_EQ(action({{"id", "updates.open"}}), (JSON{{"ok", false}, {"error", "updates.open needs a name"}}));
  EXPECT_EQ(action({{"id", "updates.open"}, {"name", "com.example.gone"}}),
            (JSON{{"ok", false}, {"error", "That update is no longer on the list. Check again."}}));
  EXPECT_EQ(action({{"id", "updates.open"}, {"name", "com.example.store"}}), (JSON{{"ok", true}}));
  EXPECT_EQ(action({{"id", "updates.open"}, {"name", "com.example.Alpha"}}), (JSON{{"ok", true}}));
  auto opened = mac.journal.entries("workspace");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].details, (JSON{{"url", "macappstore://apps.apple.com/app/id77"}, {"opened", true}}));
  EXPECT_EQ(opened[1].details, (JSON{{"path", (apps / "Alpha.app").string()}, {"opened", true}}));
}

TEST_F(UpdatesRouteTest, AForcedStatusWhileCheckingStartsNothing) {
  start({.updates = &updates});
  feedApp("Alpha");
  // Handed to the agent as a verified request, without letting the queues run in between.
  auto ask = [this](const std::map<std::string, std::string>& query) {
    JSON answer;
    HTTPRequest request{"GET", "/v1/updates", {}, {}};
    agent->handleAuthenticated(request, "/v1/updates", query,
                               [&](HTTPResponse response) { answer = parseJSON(response.body).value_or(JSON()); });
    return answer["updates"]["checking"];
  };
  EXPECT_EQ(ask({{"rescan", "1"}}), true);
  EXPECT_EQ(ask({{"rescan", "1"}}), true);
  dispatcher.runUntilIdle();
  EXPECT_EQ(server.requests().size(), 1u);
  // Fresh now: a plain poll starts nothing, a forced one (only "1" counts) scans again.
  EXPECT_EQ(ask({}), false);
  EXPECT_EQ(ask({{"rescan", "yes"}}), false);
  EXPECT_EQ(ask({{"rescan", "1"}}), true);
  dispatcher.runUntilIdle();
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(UpdatesRouteTest, AnAgentWithoutTheUpdatesHasNeitherRouteNorAction) {
  start({});
  auto [status, body] = get("/v1/updates");
  EXPECT_EQ(status, 404);
  EXPECT_EQ(body, (JSON{{"ok", false}, {"error", "no such route"}}));
  EXPECT_EQ(action({{"id", "updates.open"}, {"name", "x"}}), (JSON{{"ok", false}, {"error", "unknown action"}}));
}

}  // namespace
}  // namespace zidaz
