// The space map route over loopback, signed as the device signs it.

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file_io.h"
#include "cleanup/deep_clean.h"
#include "cleanup/finders.h"
#include "cleanup/space_map.h"
#include "cleanup/storage_scan.h"
#include "cleanup/testing/disk_fixtures.h"
#include "http/testing/test_client.h"
#include "platform/testing/test_mac.h"
#include "zidaz/hubs/testing/action_calls.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/trust/request_verifier.h"
#include "zidaz/zidaz.h"
#include "zidaz/testing/paired_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zidaz {
namespace {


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


// The clean-up engine over the same signed route, with fixture finders and sizes.
class CleanupRouteTest : public SpaceMapRouteTest {
 protected:
  std::map<std::string, int64_t> sizes;
  DeepClean::Finders finders;
  std::unique_ptr<DeepClean> engine;

  void startEngine() {
    finders.sizeOf = [this](const std::string& path, double) {
      auto found = sizes.find(path);
      return found == sizes.end() ? int64_t(0) : found->second;
    };
    engine = std::make_unique<DeepClean>(mac.platform, dispatcher, nullptr, finders);
    start({.cleanup = engine.get()});
  }
  JSON cleanup(const std::string& query = "") { return getPath("/v1/cleanup" + query).second["cleanup"]; }
  // The report once the scan a request started has run.
  JSON scanned(const std::string& query = "?rescan=1") {
    cleanup(query);
    dispatcher.runUntilIdle();
    return cleanup();
  }
  std::pair<int, JSON> act(const JSON& body) {
    auto answer = testing::settledAction(*agent, dispatcher, body);
    return {answer ? answer->status : 0, testing::replyJSON(answer)};
  }
  static DeepClean::Item item(const DeepClean::IdMaker& ids, const std::string& name, int64_t bytes) {
    DeepClean::Item made;
    made.id = ids();
    made.name = name;
    made.place = "~/" + name;
    made.url = "/nowhere/" + name;
    made.bytes = bytes;
    return made;
  }
};

TEST_F(CleanupRouteTest, TheFirstRequestStartsAScanAndAResultStaysFreshFor900Seconds) {
  startEngine();
  JSON first = cleanup();
  EXPECT_EQ(first["scanning"], true);
  EXPECT_EQ(first["groups"], JSON::array());
  EXPECT_EQ(first["safeBytes"], 0);
  EXPECT_EQ(first["reviewBytes"], 0);
  EXPECT_EQ(first["agents"], JSON::array());
  EXPECT_EQ(first["needsFullDiskAccess"], false);
  EXPECT_EQ(first["heldBySnapshot"], false);
  ASSERT_EQ(first["stages"].size(), 14u);
  for (const auto& stage : first["stages"])
    EXPECT_EQ(stage, (JSON{{"id", stage["id"]}, {"title", stage["title"]}, {"state", "waiting"}, {"bytes", 0}, {"count", 0}}));
  EXPECT_EQ(first["stages"][0]["title"], "Logs and crash reports");
  EXPECT_EQ(first["stages"][13]["id"], "apps");
  dispatcher.runUntilIdle();

  EXPECT_EQ(cleanup()["scanning"], false);
  for (const char* query : {"?rescan=true", "?rescan=", "?rescan=01"})
    EXPECT_EQ(cleanup(query)["scanning"], false) << query << " is no rescan";
  dispatcher.manualClock().advance(900);
  EXPECT_EQ(cleanup()["scanning"], false) << "900 s after the scan ended it is still fresh";
  dispatcher.manualClock().advance(1);
  EXPECT_EQ(cleanup()["scanning"], true) << "at 901 s it is stale";
  EXPECT_EQ(cleanup("?rescan=1")["scanning"], true) << "a request during a scan starts no second one";
  dispatcher.runUntilIdle();
  EXPECT_EQ(cleanup("?rescan=1")["scanning"], true);
  dispatcher.runUntilIdle();
}

TEST_F(CleanupRouteTest, LogsCountAbove5000000BytesAndIdsCountAcrossStages) {
  const std::string logs = home.string() + "/Library/Logs";
  finders.developerCaches = [](const DeepClean::IdMaker& ids) {
    return std::vector<DeepClean::Item>{item(ids, "DerivedData", 10), item(ids, "Gradle", 5)};
  };
  finders.apps = [](const DeepClean::IdMaker& ids) { return std::vector<DeepClean::Item>{item(ids, "Big.app", 1000)}; };
  sizes[logs] = 5'000'000;
  startEngine();
  dispatcher.manualClock().set(1'700'000'123.9);
  JSON report = scanned();
  ASSERT_EQ(report["groups"].size(), 2u);
  EXPECT_EQ(report["groups"][0]["id"], "dev");
  EXPECT_EQ(report["groups"][0]["items"][0]["id"], "c1700000123-1");
  EXPECT_EQ(report["groups"][1]["items"][0]["id"], "c1700000123-3");

  sizes[logs] = 5'000'001;
  report = scanned();
  const JSON& logGroup = report["groups"][0];
  EXPECT_EQ(logGroup["id"], "logs");
  EXPECT_EQ(logGroup["items"], JSON::array({{{"id", "c1700000123-1"}, {"name", "Logs and crash reports"},
                                             {"place", "~/Library/Logs"}, {"bytes", 5'000'001}}}));
  EXPECT_EQ(report["groups"][1]["items"][1]["id"], "c1700000123-3");
}

TEST_F(CleanupRouteTest, GroupsAndStagesCountLeftoversAndTheAppsStageNoTotal) {
  finders.developerCaches = [](const DeepClean::IdMaker& ids) { return std::vector<DeepClean::Item>{item(ids, "npm", 40)}; };
  finders.installers = [](const DeepClean::IdMaker& ids) {
    DeepClean::Item dmg = item(ids, "Tool.dmg", 300);
    dmg.note = "Downloaded March 2024";
    return std::vector<DeepClean::Item>{dmg};
  };
  finders.apps = [](const DeepClean::IdMaker& ids) {
    DeepClean::Item app = item(ids, "Big.app", 1000);
    app.bundleID = "com.example.big";
    app.lastUsed = 1'600'000'000.9;
    app.owner = "Big";
    app.keeper = "/k";
    app.leftovers = {{"/nowhere/Library/Caches/big", 20}, {"/Library/big", 2}};
    return std::vector<DeepClean::Item>{app};
  };
  startEngine();
  JSON report = scanned();
  EXPECT_EQ(report["safeBytes"], 40);
  EXPECT_EQ(report["reviewBytes"], 300);
  const JSON& apps = report["groups"][2];
  EXPECT_EQ(apps["id"], "apps");
  EXPECT_EQ(apps["safe"], false);
  EXPECT_EQ(apps["counted"], false);
  EXPECT_EQ(apps["bytes"], 1022);
  EXPECT_EQ(apps["detail"], "Uninstalling moves the app and what it left in your Library to the Trash.");
  const std::string id = apps["items"][0]["id"];
  EXPECT_EQ(apps["items"][0], (JSON{{"id", id}, {"name", "Big.app"}, {"place", "~/Big.app"}, {"bytes", 1000},
                                    {"bundle", "com.example.big"}, {"lastUsed", 1'600'000'000},
                                    {"leftovers", JSON::array({{{"place", "/nowhere/Library/Caches/big"}, {"bytes", 20}},
                                                               {{"place", "/Library/big"}, {"bytes", 2}}})}}));
  EXPECT_EQ(report["groups"][1]["items"][0]["note"], "Downloaded March 2024");
  EXPECT_EQ(report["stages"][13], (JSON{{"id", "apps"}, {"title", "Apps"}, {"state", "done"}, {"bytes", 1022}, {"count", 1}}));
  EXPECT_EQ(report["stages"][0], (JSON{{"id", "logs"}, {"title", "Logs and crash reports"}, {"state", "done"}, {"bytes", 0}, {"count", 0}}));
}

TEST_F(CleanupRouteTest, TheActionsRefuseBadBodiesAndAnswerWithTheReport) {
  std::filesystem::create_directories(home / "Library/Caches");
  std::ofstream(home / "Library/Caches/old.zip") << "zip";
  finders.oldDownloads = [this](const DeepClean::IdMaker& ids) {
    DeepClean::Item zip = item(ids, "old.zip", 70);
    zip.url = (home / "Library/Caches/old.zip").string();
    return std::vector<DeepClean::Item>{zip};
  };
  startEngine();
  const std::string id = scanned()["groups"][0]["items"][0]["id"];
  const std::pair<JSON, const char*> refused[] = {
      {{{"id", "cleanup.trash"}}, "cleanup.trash needs ids"},
      {{{"id", "cleanup.trash"}, {"ids", JSON::array()}}, "cleanup.trash needs ids"},
      {{{"id", "cleanup.trash"}, {"ids", JSON::array({id, 5})}}, "cleanup.trash needs ids"},
      {{{"id", "cleanup.trash"}, {"ids", id}}, "cleanup.trash needs ids"},
      {{{"id", "cleanup.zidaz"}, {"name", "com.me.sync"}}, "cleanup.zidaz needs a name and on"},
      {{{"id", "cleanup.zidaz"}, {"on", true}}, "cleanup.zidaz needs a name and on"},
      {{{"id", "cleanup.zidaz"}, {"name", "com.me.sync"}, {"on", 1}}, "cleanup.zidaz needs a name and on"},
      {{{"id", "cleanup.zidaz"}, {"name", "com.me.sync"}, {"on", false}}, "That item is not one Vantrel can switch."},
  };
  for (const auto& [body, error] : refused) {
    auto [status, reply] = act(body);
    EXPECT_EQ(status, 400) << body;
    EXPECT_EQ(reply, (JSON{{"ok", false}, {"error", error}})) << body;
  }
  EXPECT_TRUE(std::filesystem::exists(home / "Library/Caches/old.zip")) << "a refusal changes nothing";

  auto [unknownStatus, unknown] = act({{"id", "cleanup.trash"}, {"ids", JSON::array({"c1-1"})}});
  EXPECT_EQ(unknownStatus, 200);
  EXPECT_EQ(unknown["ok"], true);
  EXPECT_EQ(unknown["freed"], 0);
  EXPECT_EQ(unknown["problem"], "Those items are no longer on the list. Look again and try once more.");

  auto [status, reply] = act({{"id", "cleanup.trash"}, {"ids", JSON::array({id})}});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["freed"], 70);
  EXPECT_FALSE(reply.contains("problem"));
  EXPECT_EQ(reply["cleanup"]["groups"], JSON::array());
  EXPECT_EQ(reply["cleanup"]["scanning"], false) << "a trash starts no scan";
  EXPECT_TRUE(std::filesystem::exists(home / ".Trash/old.zip"));
}

TEST_F(CleanupRouteTest, UninstallingAnAppMovesItsBundleFromTheRootAndItsLeftoversAndCountsBoth) {
  TemporaryFolder rootFolder;
  const std::filesystem::path root = rootFolder.path();
  mac.mac.change([&](JSON& model) { model["paths"]["root"] = root.string(); });
  const std::filesystem::path app = root / "Applications/Sample.app";
  std::filesystem::create_directories(app / "Contents/MacOS");
  writeFileAtomically(app / "Contents/Info.plist",
                      R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                      R"(<key>CFBundleIdentifier</key><string>org.sample.Editor</string></dict></plist>)");
  testing::writeBytes(app / "Contents/MacOS/Sample", 40'000);
  testing::writeBytes(home / "Library/Caches/org.sample.Editor/blob", 30'000);
  testing::writeBytes(home / "Library/Preferences/org.sample.Editor.plist", 3'000);
  const int64_t appBytes = testing::duBytes(app);
  const int64_t leftoverBytes = testing::duBytes(home / "Library/Caches/org.sample.Editor") +
                                testing::duBytes(home / "Library/Preferences/org.sample.Editor.plist");
  CleanupFinders real(mac.platform, dispatcher.clock());
  finders.apps = [&real](const DeepClean::IdMaker& ids) { return real.findApps(ids); };
  startEngine();

  JSON report = scanned();
  ASSERT_EQ(report["groups"].size(), 1u);
  const JSON& item = report["groups"][0]["items"][0];
  EXPECT_EQ(item["name"], "Sample");
  EXPECT_EQ(item["bundle"], "org.sample.Editor");
  EXPECT_EQ(item["bytes"], appBytes);
  EXPECT_EQ(item["note"], "No record of use");
  EXPECT_EQ(item["leftovers"].size(), 2u);
  EXPECT_EQ(report["reviewBytes"], 0) << "apps are never counted";

  auto [status, reply] = act({{"id", "cleanup.trash"}, {"ids", JSON::array({item["id"]})}});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply["freed"], appBytes + leftoverBytes);
  EXPECT_FALSE(reply.contains("problem"));
  EXPECT_FALSE(std::filesystem::exists(app));
  for (const char* moved : {"Sample.app", "org.sample.Editor", "org.sample.Editor.plist"})
    EXPECT_TRUE(std::filesystem::exists(home / ".Trash" / moved)) << moved;
  EXPECT_EQ(reply["cleanup"]["groups"], JSON::array());
}

TEST_F(CleanupRouteTest, WithoutTheEngineItsRouteAndActionsAreUnknown) {
  start({});
  auto [status, body] = getPath("/v1/cleanup");
  EXPECT_EQ(status, 404);
  EXPECT_EQ(body["error"], "no such route");
  for (const JSON& action : {JSON{{"id", "cleanup.trash"}, {"ids", JSON::array({"c1-1"})}},
                             JSON{{"id", "cleanup.zidaz"}, {"name", "x"}, {"on", true}}}) {
    auto [actionStatus, reply] = act(action);
    EXPECT_EQ(actionStatus, 404) << action;
    EXPECT_EQ(reply["error"], "unknown action") << action;
  }
}

}  // namespace
}  // namespace zidaz
