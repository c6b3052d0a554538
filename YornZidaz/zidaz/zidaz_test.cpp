#include "zidaz/zidaz.h"

#include "base/crypto.h"
#include "base/file_io.h"
#include "controls/brightness.h"
#include "zidaz/mac_identity.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/trust/protocol_labels.h"
#include "platform/testing/test_mac.h"
#include "http/testing/test_client.h"
#include "zidaz/testing/paired_key.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {


// What the device does to sign a request with the pairing key.
struct DeviceSigner {
  Bytes pairingKey;
  const Clock& clock;
  int counter = 0;

  std::map<std::string, std::string> headers(const std::string& method, const std::string& path,
                                             const Bytes& body) {
    std::string time = std::to_string(static_cast<long long>(clock.now()));
    std::string nonce = "device-nonce-" + std::to_string(counter++);
    HTTPRequest request{method, path, {}, body};
    std::string sign = hexString(crypto::hmacSha256(pairingKey, RequestVerifier::signedMessage(request, time, nonce)));
    return {{"x-yorn-time", time}, {"x-yorn-nonce", nonce}, {"x-yorn-sign", sign}};
  }
};

class ZidazTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;
  std::vector<std::string> statuses;

  void SetUp() override { build({{"hostNames", {{"computerName", "Studio"}, {"localHostName", "Studio-Mac"}}}}); }

  void build(JSON description, std::optional<std::string> configText = std::nullopt) {
    agent.reset();
    desk.reset();
    mac = std::make_unique<testing::TestMac>(dispatcher, std::move(description));
    if (!configText)
      configText = JSON{{"port", 8787}, {"key", kKey}, {"actions", JSON::array()}, {"hookToken", "tok"}}.dump();
    std::filesystem::create_directories(mac->platform.supportFolder());
    writeFileAtomically(mac->platform.supportFolder() / "config.json", *configText);
    desk = PairingDesk::make(dispatcher, mac->panels, mac->application, mac->hostNames);
    agent = Zidaz::make(mac->platform, dispatcher, *desk);
    agent->onStatus = [this](const std::string& text) { statuses.push_back(text); };
  }

  Bytes keyBytes() const { return *base64Decode(agent->config().key); }

  // Runs a request through the intake as the server would hand it over.
  HTTPResponse handle(HTTPRequest request) {
    std::optional<HTTPResponse> answer;
    agent->bodyKey();
    agent->handleRequest(std::move(request), [&](HTTPResponse response) { answer = std::move(response); });
    dispatcher.runUntilIdle();
    EXPECT_TRUE(answer) << "no reply";
    return answer.value_or(HTTPResponse{});
  }

  HTTPRequest signedRequest(std::string method, std::string path, Bytes body = {},
                            std::map<std::string, std::string> extra = {}) {
    DeviceSigner signer{keyBytes(), dispatcher.clock(), nonceCounter++};
    HTTPRequest request{std::move(method), std::move(path), {}, std::move(body)};
    request.headers = signer.headers(request.method, request.path, request.body);
    for (auto& [name, value] : extra) request.headers[name] = value;
    return request;
  }
  int nonceCounter = 0;

  static JSON json(const HTTPResponse& response) { return parseJSON(response.body).value_or(JSON()); }
};

TEST_F(ZidazTest, PingAnswersUnsignedAndCarriesHostOnlyWhenThereIsOne) {
  agent->start();
  dispatcher.runUntilIdle();
  auto reply = handle({"GET", "/v1/ping?x=1", {}, {}});
  EXPECT_EQ(reply.status, 200);
  JSON ping = json(reply);
  EXPECT_EQ(ping["zidaz"], "YornZidaz");
  EXPECT_EQ(ping["version"], 1);
  EXPECT_EQ(ping["port"], 8787);
  EXPECT_EQ(ping["name"], "Studio");
  EXPECT_EQ(ping["host"], "Studio-Mac.local");
  EXPECT_EQ(ping["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(ping["id"], mac->defaults.string("drumel.macID"));
  EXPECT_FALSE(ping.contains("ok"));

  build({{"hostNames", {{"computerName", nullptr}, {"localHostName", nullptr}}}});
  agent->start();
  dispatcher.runUntilIdle();
  ping = json(handle({"GET", "/v1/ping", {}, {}}));
  EXPECT_EQ(ping["name"], "Mac");
  EXPECT_FALSE(ping.contains("host"));
}

TEST_F(ZidazTest, OpenRoutesAndRefusals) {
  struct Case {
    const char* name;
    HTTPRequest request;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"POST ping is authenticated", {"POST", "/v1/ping", {}, {}}, 401, "not paired with this Mac"},
      {"unsigned state", {"GET", "/v1/state", {}, {}}, 401, "not paired with this Mac"},
      {"lower-case method", {"get", "/v1/ping", {}, {}}, 401, "not paired with this Mac"},
      {"hook from the LAN", {"POST", "/v1/hook/permission", {{"x-yorn-hook", "tok"}}, {}, false}, 401,
       "hook requests come from this Mac only"},
      {"hook with a wrong token", {"POST", "/v1/hook/permission", {{"x-yorn-hook", "tik"}}, {}, true}, 401,
       "hook requests come from this Mac only"},
      {"hook without a token", {"POST", "/v1/hook/permission", {}, {}, true}, 401,
       "hook requests come from this Mac only"},
  };
  for (const auto& c : cases) {
    auto reply = handle(c.request);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(json(reply)["error"], c.error) << c.name;
    EXPECT_EQ(reply.contentType, "application/json") << c.name;
  }
  EXPECT_EQ(json(handle({"GET", "/v1/pair/status", {}, {}}))["state"], "expired");
}

TEST_F(ZidazTest, HookRequestsNeedAStoredToken) {
  build(JSON::object(), JSON{{"port", 8787}, {"key", kKey}, {"actions", JSON::array()}, {"hookToken", ""}}.dump());
  auto reply = handle({"POST", "/v1/hook/permission", {{"x-yorn-hook", ""}}, {}, true});
  EXPECT_EQ(reply.status, 401);
}

TEST_F(ZidazTest, VerifiedRequestsCountTheirDevice) {
  struct Case {
    std::optional<std::string> header;
    std::string recorded;
  } cases[] = {{std::nullopt, "An iPad/iPhone"}, {"", ""}, {std::string(70, 'd'), std::string(60, 'd')}, {"Anna", "Anna"}};
  for (const auto& c : cases) {
    std::map<std::string, std::string> extra;
    if (c.header) extra["x-yorn-device"] = *c.header;
    auto reply = handle(signedRequest("GET", "/v1/nothing-here", {}, extra));
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(json(reply)["error"], "no such route");
    EXPECT_TRUE(agent->devices().count(c.recorded)) << c.recorded;
    EXPECT_EQ(desk->connectedDevice(), c.recorded);
  }
}

TEST_F(ZidazTest, SealedRequestsGetSealedRepliesWhateverTheStatus) {
  auto bodyKey = crypto::SealKey::make(*crypto::hkdfSha256(keyBytes(), {}, labels::kBodyKeyInfo, 32));
  ASSERT_TRUE(bodyKey);
  EXPECT_EQ(hexString(bodyKey->bytes()), "0cde9df2a0196d84ec4441a950b013faa090842b61106c9579111b5a80205df8");

  // An empty sealed body is allowed; the 404 is sealed all the same.
  auto reply = handle(signedRequest("GET", "/v1/nothing", {}, {{"x-yorn-enc", "1"}}));
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.contentType, "application/octet-stream");
  EXPECT_EQ(json(HTTPResponse{404, *bodyKey->open(reply.body)})["error"], "no such route");

  // A body sealed for the Mac opens; an empty plain text seals to 28 bytes.
  Bytes sealedEmpty = *bodyKey->seal("");
  EXPECT_EQ(sealedEmpty.size(), 28u);
  EXPECT_EQ(handle(signedRequest("POST", "/v1/action", sealedEmpty, {{"x-yorn-enc", "1"}})).contentType,
            "application/octet-stream");

  reply = handle(signedRequest("POST", "/v1/action", Bytes(27, 'x'), {{"x-yorn-enc", "1"}}));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.contentType, "application/json");
  EXPECT_EQ(json(reply)["error"], "could not open request");

  reply = handle(signedRequest("POST", "/v1/action", "{}", {{"x-yorn-enc", "true"}}));
  EXPECT_EQ(reply.contentType, "application/json");
}

TEST_F(ZidazTest, UnusableKeyRefusesEverySignedRequest) {
  build(JSON::object(), JSON{{"port", 8787}, {"key", "not base64"}, {"actions", JSON::array()}}.dump());
  DeviceSigner signer{"not base64", dispatcher.clock()};
  HTTPRequest request{"GET", "/v1/state", signer.headers("GET", "/v1/state", ""), ""};
  EXPECT_EQ(handle(request).status, 401);
  EXPECT_FALSE(agent->bodyKey());
}

TEST_F(ZidazTest, PairingLinkEncodesThePlusOfTheKey) {
  build({{"hostNames", {{"computerName", "Anna's Mac"}, {"localHostName", "Annas-Mac"}}}},
        JSON{{"port", 9000}, {"key", "ab+/cd=="}, {"actions", JSON::array()}}.dump());
  mac->interfaces.list = std::vector<InterfaceAddress>{
      {"lo0", true, "127.0.0.1"}, {"en0", true, "169.254.3.4"}, {"en1", false, "fe80::1"}, {"en1", true, "192.168.1.7"}};
  std::string id = macID(mac->defaults);
  EXPECT_EQ(agent->pairingLink(), "zaduzore://pair?port=9000&key=ab%2B/cd%3D%3D&name=Anna's%20Mac&id=" + id +
                                      "&host=Annas-Mac.local&ip=192.168.1.7");
  mac->interfaces.list = std::nullopt;
  build({{"hostNames", {{"computerName", nullptr}, {"localHostName", nullptr}}}},
        JSON{{"port", 9000}, {"key", "k"}, {"actions", JSON::array()}}.dump());
  EXPECT_EQ(agent->pairingLink(), "zaduzore://pair?port=9000&key=k&name=Mac&id=" + macID(mac->defaults));
}

TEST_F(ZidazTest, ResetPairingSavesANewKeyBeforeRelaunching) {
  handle(signedRequest("GET", "/v1/x", {}, {{"x-yorn-device", "iPad"}}));
  ASSERT_FALSE(agent->devices().empty());
  const std::string oldKey = agent->config().key;

  // When the key cannot be saved, the old one stays and nothing relaunches.
  auto support = mac->platform.supportFolder();
  std::filesystem::remove_all(support);
  writeFileAtomically(support, "a file where the folder should be");
  EXPECT_FALSE(agent->resetPairing().ok());
  EXPECT_EQ(agent->config().key, oldKey);
  EXPECT_FALSE(agent->devices().empty());
  EXPECT_TRUE(mac->effects("application").empty());

  std::filesystem::remove(support);
  EXPECT_TRUE(agent->resetPairing().ok());
  EXPECT_NE(agent->config().key, oldKey);
  EXPECT_EQ(ZidazConfig::load(support).key, agent->config().key);
  EXPECT_TRUE(agent->devices().empty());
  EXPECT_EQ(mac->effects("application"), (std::vector<std::string>{"relaunch", "terminate"}));
  EXPECT_EQ(mac->journal.entries("application")[0].details["bundlePath"], mac->application.bundlePath());
  EXPECT_EQ(mac->terminations, 1);
}

// The whole road over real loopback HTTP: pair with the comparison code, then
// sign and seal with the key the device received.
TEST_F(ZidazTest, PairsOverLoopbackThenSignsAndSeals) {
  agent->config().port = 0;  // an ephemeral port for the test
  agent->start();
  ASSERT_TRUE(dispatcher.runUntil([this] { return !statuses.empty(); }));
  EXPECT_EQ(statuses.back(), "Ready for your iPad/iPhone");
  const uint16_t port = agent->server()->localPort();
  testing::Pump pump = [this](const std::function<bool()>& done) { return dispatcher.runUntil(done); };
  auto send = [&](const std::string& method, const std::string& path, const std::map<std::string, std::string>& headers,
                  const Bytes& body) {
    std::string text = method + " " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    return testing::exchange(port, text + "\r\n" + body, pump);
  };

  auto device = crypto::x25519Generate();
  auto asked = send("POST", "/v1/pair/request", {}, JSON{{"key", base64Encode(device->publicKey)}, {"device", "iPad"}}.dump());
  ASSERT_EQ(asked.status, 200);
  JSON answer = *parseJSON(asked.body);
  Bytes macPublic = *base64Decode(answer["key"].get<std::string>());
  std::string path = "/v1/pair/status?id=" + answer["id"].get<std::string>();
  EXPECT_EQ(parseJSON(send("GET", path, {}, "").body)->value("state", ""), "waiting");

  // The user compares the code and presses Return on the Mac.
  // The panel shows the code both screens compute.
  EXPECT_NE(mac->panels.content(PairingDesk::kPanelID)->dump().find("\"text\":\"" + pairingCode(device->publicKey, macPublic) + "\""),
            std::string::npos);
  ASSERT_TRUE(mac->panels.press(PairingDesk::kPanelID, "return"));
  JSON approved = *parseJSON(send("GET", path, {}, "").body);
  ASSERT_EQ(approved["state"], "approved");

  auto shared = crypto::x25519SharedSecret(device->privateKey, macPublic);
  auto detailsKey = crypto::hkdfSha256(*shared, device->publicKey + macPublic, labels::kPairingDetailsInfo, 32);
  auto details = parseJSON(*crypto::SealKey::make(*detailsKey)->open(*base64Decode(approved["sealed"].get<std::string>())));
  ASSERT_TRUE(details);
  EXPECT_EQ((*details)["key"], kKey);
  EXPECT_EQ((*details)["name"], "Studio");
  EXPECT_EQ((*details)["host"], "Studio-Mac.local");

  // Now a signed, sealed request with the key the device received.
  Bytes pairingKey = *base64Decode((*details)["key"].get<std::string>());
  auto bodyKey = crypto::SealKey::make(*crypto::hkdfSha256(pairingKey, {}, labels::kBodyKeyInfo, 32));
  Bytes sealedBody = *bodyKey->seal(R"({"id":"nothing.yet"})");
  DeviceSigner signer{pairingKey, dispatcher.clock()};
  auto headers = signer.headers("POST", "/v1/somewhere", sealedBody);
  headers["x-yorn-enc"] = "1";
  auto reply = send("POST", "/v1/somewhere", headers, sealedBody);
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.headers["Content-Type"], "application/octet-stream");
  EXPECT_EQ(*bodyKey->open(reply.body), R"({"error":"no such route","ok":false})");

  // The same request again is a replay.
  EXPECT_EQ(send("POST", "/v1/somewhere", headers, sealedBody).status, 401);

  // One request for each reply shape that is live: the state, an action refusal, an action's state.
  auto sealedCall = [&](const std::string& method, const std::string& route, const std::string& plain) {
    Bytes body = *bodyKey->seal(plain);
    auto signedHeaders = signer.headers(method, route, body);
    signedHeaders["x-yorn-enc"] = "1";
    signedHeaders["x-yorn-device"] = "Anna's iPad";
    auto answer = send(method, route, signedHeaders, body);
    return std::make_pair(answer.status, parseJSON(*bodyKey->open(answer.body)).value_or(JSON()));
  };
  auto [stateStatus, state] = sealedCall("GET", "/v1/state", "");
  EXPECT_EQ(stateStatus, 200);
  EXPECT_EQ(state["state"]["name"], "Studio");
  auto [unknownStatus, unknown] = sealedCall("POST", "/v1/action", R"({"id":"no.such"})");
  EXPECT_EQ(unknownStatus, 404);
  EXPECT_EQ(unknown["error"], "unknown action");
  auto [askStatus, setupReply] = sealedCall("POST", "/v1/action", R"({"id":"setup.ask","name":"screens"})");
  EXPECT_EQ(askStatus, 200);
  EXPECT_EQ(setupReply["ok"], true);
  EXPECT_TRUE(setupReply["state"].contains("actions"));
  EXPECT_TRUE(agent->devices().count("Anna's iPad"));
}

TEST_F(ZidazTest, PortInUseRetriesUntilItIsFree) {
  ManualDispatcher otherLoop;
  auto blocker = HTTPServer::make(otherLoop, mac->announcer, 0, [](HTTPRequest, HTTPServer::Reply) {});
  bool blockerReady = false;
  blocker->start([&](ListenerState state, const std::string&) { blockerReady = state == ListenerState::ready; });
  ASSERT_TRUE(otherLoop.runUntil([&] { return blockerReady; }));
  const uint16_t port = blocker->localPort();

  agent->config().port = port;
  agent->start();
  ASSERT_TRUE(dispatcher.runUntil([this] { return !statuses.empty(); }));
  EXPECT_EQ(statuses.back().rfind("Could not listen on port " + std::to_string(port) + ": ", 0), 0u) << statuses.back();
  EXPECT_TRUE(agent->restartPending());

  blocker->stop();
  otherLoop.runUntilIdle();
  blocker.reset();
  dispatcher.advance(3);    // the restart stops the failed server
  dispatcher.advance(0.5);  // and starts a new one
  ASSERT_TRUE(dispatcher.runUntil([this] { return statuses.back() == "Ready for your iPad/iPhone"; }));
  EXPECT_FALSE(agent->restartPending());
  auto reply = testing::exchange(port, "GET /v1/ping HTTP/1.1\r\n\r\n",
                                 [this](const std::function<bool()>& done) { return dispatcher.runUntil(done); });
  EXPECT_EQ(reply.status, 200);
}

// Display actions over real loopback HTTP: one replies at once, one after its settling delay, which
// the pump lets pass on the manual clock while the device waits.
TEST_F(ZidazTest, DisplayActionsOverLoopback) {
  build({{"displays",
          {{"list",
            {{{"id", 1}, {"frame", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}}},
             {{"id", 2},
              {"frame", {{"x", 1920}, {"y", 0}, {"width", 1920}, {"height", 1080}}},
              {"ddc", {{"max", 255}, {"value", 0}}}}}}}}});
  DisplayBrightness displays(mac->platform, dispatcher);
  agent = Zidaz::make(mac->platform, dispatcher, *desk, {.displays = &displays});
  // The agent goes before the displays it was handed.
  struct Release {
    std::shared_ptr<Zidaz>& agent;
    ~Release() { agent.reset(); }
  } release{agent};
  agent->onStatus = [this](const std::string& text) { statuses.push_back(text); };
  agent->config().port = 0;
  agent->start();
  ASSERT_TRUE(dispatcher.runUntil([this] { return !statuses.empty(); }));
  const uint16_t port = agent->server()->localPort();
  DeviceSigner signer{keyBytes(), dispatcher.clock()};
  testing::Pump pump = [this](const std::function<bool()>& done) {
    return dispatcher.runUntil([&] {
      if (done()) return true;
      dispatcher.advance(0.05);
      return false;
    });
  };
  auto act = [&](const JSON& body) {
    std::string text = body.dump();
    std::string head = "POST /v1/action HTTP/1.1\r\nContent-Length: " + std::to_string(text.size()) + "\r\n";
    for (const auto& [name, value] : signer.headers("POST", "/v1/action", text)) head += name + ": " + value + "\r\n";
    auto reply = testing::exchange(port, head + "\r\n" + text, pump);
    return std::make_pair(reply.status, parseJSON(reply.body).value_or(JSON()));
  };

  auto [setStatus, set] = act({{"id", "brightness.set"}, {"display", 2}, {"value", 50}});
  EXPECT_EQ(setStatus, 200);
  EXPECT_EQ(set["state"]["displays"][1]["brightness"], 50);
  EXPECT_EQ(mac->mac.section("displays")["list"][1]["ddc"]["value"], 128);
  auto [arrangeStatus, arranged] = act({{"id", "display.arrange"}, {"display", 2}, {"side", "below"}});
  EXPECT_EQ(arrangeStatus, 200);
  EXPECT_EQ(arranged["state"]["displays"][1]["y"], 1080);
  EXPECT_EQ(arranged["state"]["displays"][1]["side"], "below");
  auto [refusedStatus, refused] = act({{"id", "display.arrange"}, {"display", 2}, {"side", "middle"}});
  EXPECT_EQ(refusedStatus, 400);
  EXPECT_EQ(refused["error"], "display.arrange needs a side: left, right, above or below");
}

}  // namespace
}  // namespace zidaz
