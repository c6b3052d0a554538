#include "zidaz/trust/pairing_desk.h"

#include "base/crypto.h"
#include "zidaz/trust/pairing_views.h"
#include "platform/standin/terminal_asker.h"
#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

// Every "text" of a view's JSON form, depth first.
std::vector<std::string> texts(const JSON& view) {
  std::vector<std::string> found;
  if (view.contains("text")) found.push_back(view["text"]);
  for (const auto& child : view.value("children", JSON::array())) {
    auto inner = texts(child);
    found.insert(found.end(), inner.begin(), inner.end());
  }
  return found;
}

const Bytes kDevicePrivate = *hexData("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const Bytes kDevicePublic = *hexData("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
const Bytes kMacPrivate = *hexData("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
const Bytes kMacPublic = *hexData("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

TEST(PairingConstruction, KnownAnswers) {
  EXPECT_EQ(pairingCode(kDevicePublic, kMacPublic), "853 396");
  auto key = pairingSealKey(kMacPrivate, kDevicePublic, kMacPublic);
  ASSERT_TRUE(key);
  EXPECT_EQ(hexString(*key), "14b0bd0fe3eea8bded62d277c565f57df54ce918482144730bfe49ac3e8ce266");
  // The device derives the same key from its side of the agreement.
  auto shared = crypto::x25519SharedSecret(kDevicePrivate, kMacPublic);
  EXPECT_EQ(crypto::hkdfSha256(*shared, kDevicePublic + kMacPublic, "yorn-pair-seal", 32), key);

  const std::string plain =
      R"({"id":"00000000-0000-4000-8000-000000000000","key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","name":"Mac","port":8787})";
  auto sealed = crypto::SealKey::make(*key)->seal(plain, *hexData("000102030405060708090a0b"));
  EXPECT_EQ(base64Encode(*sealed),
            "AAECAwQFBgcICQoLBgs44Zb7WWZXwruLNDbPwZb55V5ZFHpuojwuhqM+F+8y8RlUB8CvyjQuvijIJtyj9Ycz2mW15BirakHpLI8boi9W"
            "YDu7GEvb8E23YUF46L1g+wPp1kjVJ/uF2s4S6dAg0d4/w/Qw1QLPPvbZgmSPXC20senlgGw3+nvDzZRnize0viW0xevfexiOsA==");
}

TEST(CleanDeviceName, Cases) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"   ", std::nullopt},
      {"\t\n", std::nullopt},
      {"  Anna's iPad\n", "Anna's iPad"},
      {"Anna's\r\niPad", "Anna'siPad"},
      {"A\xC2\x85" "B\xE2\x80\xA8" "C", "ABC"},
      {"tab\tinside stays", "tab\tinside stays"},
      {std::string(50, 'x'), std::string(40, 'x')},
      {"\xE2\x80\xA8 iPad \xC2\xA0", "iPad"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanDeviceName(c.in), c.out) << c.in.value_or("(none)");
}

class PairingDeskTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher,
                       {{"hostNames", {{"computerName", "Studio Mac"}}},
                        {"panels",
                         {{"screens",
                           {{{"main", true}, {"visibleFrame", {{"x", 0}, {"y", 0}, {"width", 1512}, {"height", 945}}}}}}}}}};
  std::shared_ptr<PairingDesk> desk = PairingDesk::make(dispatcher, mac.panels, mac.application, mac.hostNames);

  JSON body(const HTTPResponse& response) { return *parseJSON(response.body); }

  std::string request(const std::string& device = "Anna's iPad") {
    auto reply = desk->handlePairRequest(JSON{{"key", base64Encode(kDevicePublic)}, {"device", device}}.dump());
    EXPECT_EQ(reply.status, 200);
    return body(reply).value("id", "");
  }
  std::string state(const std::string& id) { return body(desk->handlePairStatus(id)).value("state", ""); }
  void press(const char* key) { mac.panels.press(PairingDesk::kPanelID, key); }
};

TEST_F(PairingDeskTest, UnreadableRequestsAre400) {
  const std::string zeros = base64Encode(Bytes(32, '\0'));
  const std::string cases[] = {
      JSON{{"key", base64Encode(Bytes(31, 'a'))}}.dump(),
      JSON{{"key", base64Encode(Bytes(33, 'a'))}}.dump(),
      JSON{{"key", 5}}.dump(),
      JSON::array({base64Encode(kDevicePublic)}).dump(),
      "not json",
      JSON{{"device", "x"}}.dump(),
      JSON{{"key", base64Encode(kDevicePublic).insert(20, "\n")}}.dump(),
      JSON{{"key", zeros}}.dump(),  // a low-order point no agreement can use
  };
  for (const auto& text : cases) {
    auto reply = desk->handlePairRequest(text);
    EXPECT_EQ(reply.status, 400) << text;
    EXPECT_EQ(body(reply)["error"], "That pairing request could not be read.") << text;
  }
  EXPECT_FALSE(desk->current());
  EXPECT_TRUE(mac.effects("panels").empty());
}

TEST_F(PairingDeskTest, ApprovedDetailsAreSealedForTheDeviceAndDeliveredOnce) {
  desk->pairingDetails = [] { return JSONObject{{"key", "secret"}, {"port", 8787}}; };
  auto reply = desk->handlePairRequest(JSON{{"key", base64Encode(kDevicePublic)}, {"device", " Anna's iPad\n"}}.dump());
  ASSERT_EQ(reply.status, 200);
  JSON answer = body(reply);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["name"], "Studio Mac");
  Bytes macPublic = *base64Decode(answer["key"].get<std::string>());
  std::string id = answer["id"];
  EXPECT_EQ(id.size(), 36u);

  // The panel shows the device and the code both screens compute.
  auto content = mac.panels.content(PairingDesk::kPanelID);
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, pairApprovalView(*desk).toJSON());
  std::vector<std::string> words = texts(*content);
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0], "\u201C" "Anna's iPad" "\u201D wants to pair");
  EXPECT_EQ(words[2], pairingCode(kDevicePublic, macPublic));
  EXPECT_EQ(mac.panels.frame(PairingDesk::kPanelID), (Rect{556, 387.5, 400, 330}));
  EXPECT_EQ(mac.effects("panels"), (std::vector<std::string>{"show", "sound"}));
  EXPECT_EQ(mac.effects("application"), std::vector<std::string>{"activate"});

  EXPECT_EQ(state(id), "waiting");
  press("return");
  EXPECT_EQ(desk->pairedDevice(), "Anna's iPad");
  EXPECT_FALSE(mac.panels.isVisible(PairingDesk::kPanelID));

  JSON approved = body(desk->handlePairStatus(id));
  EXPECT_EQ(approved["state"], "approved");
  auto shared = crypto::x25519SharedSecret(kDevicePrivate, macPublic);
  auto key = crypto::hkdfSha256(*shared, kDevicePublic + macPublic, "yorn-pair-seal", 32);
  auto opened = crypto::SealKey::make(*key)->open(*base64Decode(approved["sealed"].get<std::string>()));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*parseJSON(*opened), (JSON{{"key", "secret"}, {"port", 8787}}));
  EXPECT_EQ(state(id), "expired");
  EXPECT_EQ(state(""), "expired");
}

TEST_F(PairingDeskTest, UnansweredRequestExpiresAfter120Seconds) {
  std::string id = request();
  dispatcher.advance(119);
  EXPECT_EQ(state(id), "waiting");
  dispatcher.advance(1);
  EXPECT_EQ(state(id), "expired");
  EXPECT_FALSE(mac.panels.isVisible(PairingDesk::kPanelID));
  press("return");  // too late: nothing happens
  EXPECT_FALSE(desk->pairedDevice());
}

TEST_F(PairingDeskTest, AWallClockJumpDoesNotShortenTheRequestsLifetime) {
  std::string id = request();
  dispatcher.advance(60);
  dispatcher.manualClock().jumpWall(3600);  // the clock is set an hour on, as after a wake
  dispatcher.advance(59);
  EXPECT_EQ(state(id), "waiting");
  dispatcher.advance(1);
  EXPECT_EQ(state(id), "expired");
}

TEST_F(PairingDeskTest, NewRequestReplacesTheOldOneAndItsTimerFindsAnotherId) {
  std::string first = request("First");
  dispatcher.advance(10);
  std::string second = request("Second");
  EXPECT_EQ(state(first), "expired");
  EXPECT_EQ(texts(*mac.panels.content(PairingDesk::kPanelID)).front(), "\u201C" "Second" "\u201D wants to pair");
  dispatcher.advance(110);  // the first request's 120 s are up
  EXPECT_EQ(state(second), "waiting");
  dispatcher.advance(10);
  EXPECT_EQ(state(second), "expired");
}

TEST_F(PairingDeskTest, ThreeRefusalsWithinAMinuteBlockNewRequests) {
  for (int i = 0; i < 3; ++i) {
    std::string id = request();
    press("escape");
    EXPECT_EQ(state(id), "denied");
    EXPECT_EQ(state(id), "expired");
    dispatcher.advance(10);
  }
  auto blocked = desk->handlePairRequest(JSON{{"key", base64Encode(kDevicePublic)}}.dump());
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(body(blocked)["error"], "This Mac turned down several requests just now. Try again in a minute.");
  dispatcher.advance(30);  // 60 s after the oldest refusal
  EXPECT_EQ(desk->handlePairRequest(JSON{{"key", base64Encode(kDevicePublic)}}.dump()).status, 200);
}

TEST_F(PairingDeskTest, OtherKeysAndClosingLeaveTheRequestWaiting) {
  std::string id = request();
  press("space");
  mac.panels.orderOut(PairingDesk::kPanelID);
  EXPECT_EQ(state(id), "waiting");
  request(" \n");
  EXPECT_EQ(desk->current()->device, "An iPad/iPhone");
}

TEST_F(PairingDeskTest, SetupWindowAtItsPairStepShowsTheRequestInstead) {
  int broughtForward = 0;
  desk->setupIsShowing = true;
  desk->setupWindow = PairingDesk::SetupWindow{[] { return true; }, [&] { ++broughtForward; }};
  request();
  EXPECT_EQ(broughtForward, 1);
  EXPECT_TRUE(mac.effects("panels").empty());  // no panel, no sound

  desk->setupIsShowing = false;
  request();
  EXPECT_EQ(broughtForward, 1);
  EXPECT_EQ(mac.effects("panels"), (std::vector<std::string>{"show", "sound"}));
}

TEST_F(PairingDeskTest, HeardWakesObserversOnlyOnChange) {
  int changes = 0;
  desk->addObserver([&] { ++changes; });
  desk->heard("iPad");
  EXPECT_EQ(desk->connectedDevice(), "iPad");
  desk->heard("iPad");
  EXPECT_EQ(changes, 1);

  std::string id = request();
  press("return");
  EXPECT_FALSE(desk->heardFromDevice());
  changes = 0;
  desk->heard("iPad");
  EXPECT_TRUE(desk->heardFromDevice());
  EXPECT_EQ(changes, 1);
}

TEST(PairApprovalView, TheTerminalAskerReadsTheCodeBlocksTextsAndKeys) {
  JSON block = pairCodeBlock("Anna's iPad", "418 205").toJSON();
  EXPECT_EQ(TerminalAsker::describe(kPairPanelTitle, block),
            "\n[Pair an iPad/iPhone]\n"
            "  \u201C" "Anna's iPad" "\u201D wants to pair\n"
            "  Pair only if your iPad/iPhone shows this same number.\n"
            "  418 205\n"
            "  The iPad/iPhone can then control this Mac: volume, brightness, windows and anything else you allow.\n"
            "  Escape, then Return: Don\u2019t Pair\n"
            "  Return: Pair\n");
}

TEST(PairApprovalView, NobodyAsking) {
  ManualDispatcher dispatcher;
  testing::TestMac mac{dispatcher};
  auto desk = PairingDesk::make(dispatcher, mac.panels, mac.application, mac.hostNames);
  JSON view = pairApprovalView(*desk).toJSON();
  EXPECT_EQ(texts(view), std::vector<std::string>{"No iPad/iPhone is asking to pair."});
  EXPECT_NE(view.dump().find("\"width\":400.0"), std::string::npos);
}

}  // namespace
}  // namespace zidaz
