// The app routes over loopback, signed as the device signs them: GET "/v1/icon" and
// GET "/v1/apps/installed".

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file_io.h"
#include "http/testing/test_client.h"
#include "platform/testing/test_mac.h"
#include "platform/testing/write_text.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/trust/request_verifier.h"
#include "zidaz/zidaz.h"
#include "zidaz/testing/paired_key.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {


class AppsRoutesTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  TemporaryFolder root;
  std::unique_ptr<testing::TestMac> mac;
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;
  uint16_t port = 0;
  int nonce = 0;

  void start(JSON description) {
    description["paths"] = {{"root", root.path().string()}};
    mac = std::make_unique<testing::TestMac>(dispatcher, std::move(description));
    std::filesystem::create_directories(mac->platform.supportFolder());
    writeFileAtomically(mac->platform.supportFolder() / "config.json", JSON{{"port", 8787}, {"key", kKey}, {"actions", JSON::array()}}.dump());
    desk = PairingDesk::make(dispatcher, mac->panels, mac->application, mac->hostNames);
    agent = Zidaz::make(mac->platform, dispatcher, *desk, {});
    agent->config().port = 0;  // an ephemeral port for the test
    agent->start();
    ASSERT_TRUE(dispatcher.runUntil([this] { return agent->server() && agent->server()->localPort() != 0; }));
    port = agent->server()->localPort();
  }
  void TearDown() override {
    if (agent && agent->server()) agent->server()->stop();
  }

  std::pair<int, JSON> get(const std::string& path) {
    const std::string time = std::to_string(static_cast<long long>(dispatcher.clock().now()));
    const std::string once = "apps-nonce-" + std::to_string(nonce++);
    HTTPRequest request{"GET", path, {}, {}};
    const std::string sign =
        hexString(crypto::hmacSha256(*base64Decode(kKey), RequestVerifier::signedMessage(request, time, once)));
    const std::string text = "GET " + path + " HTTP/1.1\r\nx-yorn-time: " + time + "\r\nx-yorn-nonce: " + once +
                             "\r\nx-yorn-sign: " + sign + "\r\n\r\n";
    auto reply = testing::exchange(port, text, [this](const std::function<bool()>& done) { return dispatcher.runUntil(done); });
    return {reply.status, parseJSON(reply.body).value_or(JSON())};
  }
};

// The bytes 16 to 25 of a PNG: width, height, bit depth and colour type of its header.
struct PNGHeader {
  uint32_t width = 0, height = 0;
  int depth = 0, type = 0;
};
PNGHeader header(const JSON& reply) {
  PNGHeader out;
  auto png = reply.contains("png") ? base64Decode(reply["png"].get<std::string>()) : std::nullopt;
  if (!png || png->size() < 26 || png->substr(0, 8) != "\x89PNG\r\n\x1a\n") return out;
  auto word = [&](size_t at) {
    uint32_t value = 0;
    for (size_t index = 0; index < 4; ++index) value = value << 8 | static_cast<unsigned char>((*png)[at + index]);
    return value;
  };
  return {word(16), word(20), static_cast<unsigned char>((*png)[24]), static_cast<unsigned char>((*png)[25])};
}

TEST_F(AppsRoutesTest, IconsByPidThenByBundleElseNoIcon) {
  start(JSON::parse(R"({"workspace": {"running": [
      {"pid": 30, "name": "Drawn", "icon": {"color": "#FF0000", "width": 64, "height": 32}},
      {"pid": 31, "name": "Bundled", "bundle": "com.example.bundled", "bundleURL": "file:///Applications/Bundled.app/"},
      {"pid": 32, "name": "Iconless", "icon": null},
      {"pid": 33, "name": "Broken", "icon": {"png": "/nonexistent/icon.png"}}]}})"));
  struct Case {
    const char* query;
    bool icon;
  };
  const Case cases[] = {
      {"?pid=30", true},
      {"?pid=+30", true},
      {"?pid=31", true},                               // its bundle's icon
      {"?pid=abc&bundle=com.example.bundled", true},   // the pid does not read: the bundle stands in
      {"?pid=32&bundle=com.example.bundled", true},    // no icon of its own: the bundle stands in
      {"?pid=4294967326", false},                      // beyond 32 bits
      {"?pid=32", false},
      {"?pid=33", false},
      {"?pid=99", false},
      {"?bundle=com.example.unknown", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto [status, body] = get(std::string("/v1/icon") + c.query);
    if (!c.icon) {
      EXPECT_EQ(status, 404) << c.query;
      EXPECT_EQ(body, (JSON{{"ok", false}, {"error", "no icon"}})) << c.query;
      continue;
    }
    EXPECT_EQ(status, 200) << c.query;
    EXPECT_EQ(body["ok"], true) << c.query;
    PNGHeader png = header(body);
    EXPECT_EQ(png.width, 128u) << c.query;
    EXPECT_EQ(png.height, 128u) << c.query;
    EXPECT_EQ(png.depth, 8) << c.query;
    EXPECT_EQ(png.type, 6) << c.query;
    EXPECT_EQ(body["png"].get<std::string>().find_first_of("\r\n"), std::string::npos) << c.query;
  }
}

TEST_F(AppsRoutesTest, InstalledAppsComeFromTheBundlesOnDisk) {
  start(JSON::object());
  auto bundle = [&](const std::filesystem::path& app, const std::string& entries) {
    std::filesystem::create_directories(app / "Contents");
    test_support::writeText(app / "Contents/Info.plist",
                            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + entries + "</dict></plist>");
  };
  bundle(root.path() / "Applications/Pages.app", "<key>CFBundleIdentifier</key><string>com.example.pages</string>");
  bundle(root.path() / "System/Applications/Music.app",
         "<key>CFBundleIdentifier</key><string>com.apple.Music</string><key>CFBundleName</key><string>Music</string>");
  bundle(mac->home.path() / "Applications/Music.app",
         "<key>CFBundleIdentifier</key><string>com.apple.Music</string><key>CFBundleName</key><string>Copy</string>");
  auto [status, body] = get("/v1/apps/installed");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, JSON::parse(R"({"ok": true, "apps": [{"bundle": "com.apple.Music", "name": "Music"},
                                                        {"bundle": "com.example.pages", "name": "Pages"}]})"));
}

}  // namespace
}  // namespace zidaz
