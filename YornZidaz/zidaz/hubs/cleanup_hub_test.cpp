// The space map route over loopback, signed as the device signs it.

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file_io.h"
#include "cleanup/space_map.h"
#include "cleanup/storage_scan.h"
#include "http/testing/test_client.h"
#include "platform/testing/test_mac.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/trust/request_verifier.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zidaz {
namespace {

const std::string kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

class SpaceMapRouteTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher};
  const std::filesystem::path& home = mac.home.path();
  SpaceMap spaceMap{mac.platform, dispatcher};
  std::shared_ptr<PairingDesk> desk = PairingDesk::make(dispatcher, mac.panels, mac.application, mac.hostNames);
  std::shared_ptr<Zidaz> agent;
  uint16_t port = 0;
  int nonce = 0;

  void start(ZidazComponents components) {
    std::filesystem::create_directories(mac.platform.supportFolder());
    writeFileAtomically(mac.platform.supportFolder() / "config.json",
                        JSON{{"port", 8787}, {"key", kKey}, {"actions", JSON::array()}}.dump());
    agent = Zidaz::make(mac.platform, dispatcher, *desk, components);
    agent->config().port = 0;  // an ephemeral port for the test
    agent->start();
    ASSERT_TRUE(dispatcher.runUntil([this] { return agent->server() && agent->server()->localPort() != 0; }));
    port = agent->server()->localPort();
  }

  // GET "/v1/spacemap" with this query, signed; the status and the reply's JSON.
  std::pair<int, JSON> get(const std::string& query) { return getPath("/v1/spacemap" + query); }
  std::pair<int, JSON> getPath(const std::string& path) {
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
};

TEST_F(SpaceMapRouteTest, RefusesWhatIsNotAFolderOfTheHomeFolder) {
  start({.spaceMap = &spaceMap});
  std::filesystem::create_directories(home / "Documents");
  std::filesystem::create_directories(home / "real");
  std::filesystem::create_directory_symlink("/", home / "a-link");
  const JSON refused = {{"ok", false}, {"error", "Only folders in your home folder can be shown."}};
  const std::pair<const char*, const char*> cases[] = {
      {"Documents", nullptr},  {"/etc", nullptr},       {"~root", nullptr},        {"~/a/../b", nullptr},
      {"~/a%00b", nullptr},    {"~/a-link", nullptr},   {"~/a-link/etc", nullptr}, {"~/./Documents", "~/Documents"},
      {"~/", "~"},             {"~/real", "~/real"},
  };
  for (const auto& [path, shown] : cases) {
    auto [status, body] = get(std::string("?path=") + path);
    if (!shown) {
      EXPECT_EQ(status, 400) << path;
      EXPECT_EQ(body, refused) << path;
      continue;
    }
    EXPECT_EQ(status, 200) << path;
    EXPECT_EQ(body["map"]["path"], shown) << path;
  }
}

TEST_F(SpaceMapRouteTest, FirstAskThenTheAnswerAndProtectedFoldersBlocked) {
  start({.spaceMap = &spaceMap});
  std::filesystem::create_directories(home / "Projects");
  std::ofstream(home / "Projects/code") << std::string(50000, 'x');
  EXPECT_EQ(get("").second, (JSON{{"ok", true}, {"map", {{"path", "~"}, {"measuring", true}}}}));
  dispatcher.runUntilIdle();
  auto [status, body] = get("?path=~");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["map"]["measuring"], false);
  EXPECT_TRUE(body["map"]["bytes"].get<int64_t>() >= 50000);
  JSON projects;
  for (const JSON& child : body["map"]["children"])
    if (child["name"] == "Projects") projects = child;
  EXPECT_EQ(projects["folder"], true);

  auto [blockedStatus, blocked] = get("?path=~/library/mail");
  EXPECT_EQ(blockedStatus, 200);
  EXPECT_EQ(blocked["map"], (JSON{{"path", "~/library/mail"}, {"measuring", false}, {"children", JSON::array()},
                                  {"bytes", 0}, {"blocked", true}, {"note", SpaceMap::kBlockedNote}}));
}

TEST_F(SpaceMapRouteTest, WithoutTheSpaceMapTheRouteIsUnknown) {
  start({});
  auto [status, body] = get("?path=~");
  EXPECT_EQ(status, 404);
  EXPECT_EQ(body["error"], "no such route");
}

// The storage overview over the same signed route.
TEST_F(SpaceMapRouteTest, StorageRouteTakesItsFlagsAndIsUnknownWithoutTheOverview) {
  std::filesystem::create_directories(home / "Library/Caches");
  StorageScan storage(mac.platform, dispatcher, [] { return std::optional<int>(0); });
  start({.storage = &storage});
  auto [peekStatus, peeked] = getPath("/v1/storage?peek=1");
  EXPECT_EQ(peekStatus, 200);
  EXPECT_EQ(peeked["ok"], true);
  EXPECT_EQ(peeked["storage"]["scanning"], false);
  EXPECT_EQ(peeked["storage"]["ready"], true);
  EXPECT_EQ(peeked["storage"]["stages"],
            JSON::parse(R"([{"id": "caches", "title": "App caches", "state": "done", "bytes": 0}])"));
  // "peek" counts only as "1".
  EXPECT_EQ(getPath("/v1/storage?peek=yes").second["storage"]["scanning"], true);
  dispatcher.runUntilIdle();
  auto [status, body] = getPath("/v1/storage?peek=1");
  EXPECT_EQ(body["storage"]["age"], 0);
  EXPECT_EQ(getPath("/v1/storage?rescan=1").second["storage"]["scanning"], true);
  dispatcher.runUntilIdle();
  EXPECT_EQ(getPath("/v1/spacemap?path=~").first, 404) << "no space map in this agent";
}

// The two storage actions, answered after the work queue has run.
TEST_F(SpaceMapRouteTest, StorageActionsCheckTheirArgumentsAndAnswerWithTheOverview) {
  std::filesystem::create_directories(home / ".npm/_cacache");
  std::ofstream(home / ".npm/_cacache/index") << "x";
  StorageScan storage(mac.platform, dispatcher, [] { return std::optional<int>(0); });
  start({.storage = &storage});
  auto act = [this](const JSON& body) {
    std::optional<HTTPResponse> answer;
    HTTPRequest request{"POST", "/v1/action", {}, body.dump()};
    agent->handleAuthenticated(request, "/v1/action", {}, [&](HTTPResponse response) { answer = std::move(response); });
    dispatcher.runUntilIdle();
    return std::pair(answer ? answer->status : 0, answer ? parseJSON(answer->body).value_or(JSON()) : JSON());
  };
  const std::pair<JSON, const char*> refused[] = {
      {{{"id", "storage.clear"}}, "storage.clear needs a folder"},
      {{{"id", "storage.clear"}, {"name", 5}}, "storage.clear needs a folder"},
      {{{"id", "storage.clear"}, {"name", "apps"}}, "That folder is not one Vantrel can clear."},
      {{{"id", "trash.empty"}}, StorageScan::kNotTurnedOn},
  };
  for (const auto& [body, error] : refused) {
    auto [status, reply] = act(body);
    EXPECT_EQ(status, 400) << body;
    EXPECT_EQ(reply["error"], error) << body;
  }
  auto [status, reply] = act({{"id", "storage.clear"}, {"name", "npm"}});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["storage"]["scanning"], true) << "a clear leaves the overview stale";
  EXPECT_TRUE(std::filesystem::exists(home / ".Trash/index"));
  EXPECT_TRUE(std::filesystem::is_empty(home / ".npm/_cacache"));
}

TEST_F(SpaceMapRouteTest, WithoutTheStorageOverviewItsRouteIsUnknown) {
  start({});
  auto [status, body] = getPath("/v1/storage");
  EXPECT_EQ(status, 404);
  EXPECT_EQ(body["error"], "no such route");
  for (const char* id : {"storage.clear", "trash.empty"}) {
    std::optional<HTTPResponse> answer;
    HTTPRequest request{"POST", "/v1/action", {}, JSON{{"id", id}, {"name", "npm"}}.dump()};
    agent->handleAuthenticated(request, "/v1/action", {}, [&](HTTPResponse response) { answer = std::move(response); });
    dispatcher.runUntilIdle();
    ASSERT_TRUE(answer) << id;
    EXPECT_EQ(answer->status, 404) << id;
    EXPECT_EQ(parseJSON(answer->body).value_or(JSON())["error"], "unknown action") << id;
  }
}

}  // namespace
}  // namespace zidaz
