// The sound actions ("volume.set", "volume.mute", "output.set", the media keys) and the sound keys of the report.

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file_io.h"
#include "http/testing/test_client.h"
#include "zidaz/trust/request_verifier.h"
#include "base/notification_center.h"
#include "controls/soft_volume.h"
#include "platform/testing/test_mac.h"
#include "zidaz/hubs/testing/action_calls.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zidaz {
namespace {

using ::testing::ElementsAre;

// Speakers with a volume of their own (the default output), a USB speaker without one, a microphone.
JSON soundMac() {
  return {{"systemVersion", "14.5"},
          {"accessibility", {{"trusted", true}}},
          {"privacy", {{"audioCapture", "granted"}}},
          {"audio",
           {{"devices",
             {{{"id", 41}, {"uid", "s"}, {"name", "Speakers"}, {"outputs", 1}, {"volume", 50}},
              {{"id", 40}, {"uid", "u"}, {"name", "USB"}, {"outputs", 2}},
              {{"id", 43}, {"uid", "m"}, {"name", "Microphone"}, {"outputs", 0}}}},
            {"defaultOutput", 41},
            {"systemOutput", 41}}}};
}

class SoundActionsTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  NotificationCenter notifications;
  std::unique_ptr<testing::TestMac> mac;
  std::unique_ptr<SoftVolume> soft;
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;

  void build(JSON description) {
    agent.reset();
    soft.reset();
    mac = std::make_unique<testing::TestMac>(dispatcher, std::move(description));
    std::filesystem::create_directories(mac->platform.supportFolder());
    writeFileAtomically(mac->platform.supportFolder() / "config.json",
                        JSON{{"port", 8787}, {"key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}.dump());
    desk = PairingDesk::make(dispatcher, mac->panels, mac->application, mac->hostNames);
    soft = std::make_unique<SoftVolume>(mac->platform, dispatcher.main(), &notifications);
    agent = Zidaz::make(mac->platform, dispatcher, *desk, {.notifications = &notifications, .softVolume = soft.get()});
  }
  void SetUp() override { build(soundMac()); }

  JSON action(const JSON& body, double settle = 0) {
    std::optional<HTTPResponse> answer;
    agent->handleAction(body.dump(), [&](HTTPResponse response) { answer = std::move(response); });
    dispatcher.runUntilIdle();
    if (settle > 0) {
      EXPECT_FALSE(answer) << "replied before its settling delay";
      dispatcher.advance(settle);
    }
    if (!answer) return JSON();
    JSON reply = parseJSON(answer->body).value_or(JSON());
    reply["status"] = answer->status;
    return reply;
  }
  JSON device(AudioObjectID id) const {
    const JSON audio = mac->mac.section("audio");
    for (const JSON& entry : audio["devices"])
      if (entry["id"] == id) return entry;
    return JSON();
  }
  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (const auto& entry : mac->journal.entries("appleEvents"))
      if (entry.details["source"] != "set s to get volume settings\nreturn {output volume of s, output muted of s}")
        out.push_back(entry.details["source"]);
    return out;
  }
};

TEST_F(SoundActionsTest, VolumeSetClampsOnADeviceWithItsOwnVolumeAndNeedsANumber) {
  JSON reply = action({{"id", "volume.set"}, {"value", 150}});
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["state"]["volume"], 100);
  EXPECT_FALSE(reply["state"].contains("volumeSoft"));
  action({{"id", "volume.set"}, {"value", -5}});
  EXPECT_THAT(scripts(), ElementsAre("set volume output volume 100", "set volume output volume 0"));
  EXPECT_EQ(device(41)["volume"], 0);

  mac->journal.clear();
  for (JSON value : {JSON("5"), JSON(), JSON::array()}) {
    JSON body = {{"id", "volume.set"}};
    if (!value.is_null()) body["value"] = value;
    reply = action(body);
    EXPECT_EQ(reply["status"], 400);
    EXPECT_EQ(reply["error"], "volume.set needs a value");
  }
  EXPECT_TRUE(scripts().empty());
}

TEST_F(SoundActionsTest, WithoutADeviceVolumeTheSoftwareVolumeAnswers) {
  mac->audio.setDefaultOutput(40);
  JSON reply = action({{"id", "volume.set"}, {"value", 30}});
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["state"]["volume"], 30);
  EXPECT_EQ(reply["state"]["volumeSoft"], true);
  EXPECT_EQ(reply["state"]["muted"], false);
  EXPECT_EQ(soft->tappedDevice(), 40u);
  EXPECT_TRUE(scripts().empty());

  // Toggling without a value, then an explicit 0.
  reply = action({{"id", "volume.mute"}});
  EXPECT_EQ(reply["state"]["muted"], true);
  EXPECT_FLOAT_EQ(soft->gain().target, 0.0f);
  reply = action({{"id", "volume.mute"}, {"value", 0}});
  EXPECT_EQ(reply["state"]["muted"], false);

  // The software volume's problem is the reply.
  mac->mac.change([](JSON& model) { model["systemVersion"] = "14.1"; });
  soft->stop();
  reply = action({{"id", "volume.set"}, {"value", 20}});
  EXPECT_EQ(reply["status"], 400);
  EXPECT_EQ(reply["error"], "Turning this speaker down needs macOS 14.2 or later.");
}

TEST_F(SoundActionsTest, VolumeMuteTogglesTheDevicesOwnMute) {
  action({{"id", "volume.mute"}});
  action({{"id", "volume.mute"}});
  action({{"id", "volume.mute"}, {"value", 7}});
  EXPECT_THAT(scripts(), ElementsAre("set volume output muted true", "set volume output muted false",
                                     "set volume output muted true"));
  EXPECT_EQ(action({{"id", "volume.mute"}, {"value", true}})["state"]["muted"], true);
}

// The volume script failing on a device that has a volume of its own: the software volume takes
// the level (which changes nothing there), the reply says so, and the log tells it once.
TEST_F(SoundActionsTest, AnUnreadableDeviceVolumeIsLoggedOncePerDevice) {
  mac->mac.change([](JSON& model) { model["appleEvents"]["scriptErrors"] = {{"volume", -600}}; });
  ::testing::internal::CaptureStderr();
  JSON reply = action({{"id", "volume.set"}, {"value", 30}});
  action({{"id", "volume.set"}, {"value", 40}});
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["state"]["volumeSoft"], true);
  EXPECT_EQ(device(41)["volume"], 50);
  EXPECT_EQ(soft->tappedDevice(), std::nullopt);
  const std::string line = "Vantrel volume: the volume of Speakers could not be read; its own volume stays as it is\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged twice";
}

TEST_F(SoundActionsTest, OutputSetRepliesAfterTheOutputSettledAndRefusesWhatIsNoOutput) {
  JSON reply = action({{"id", "output.set"}, {"value", 40}}, 0.3);
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(mac->mac.section("audio")["defaultOutput"], 40);
  EXPECT_EQ(mac->mac.section("audio")["systemOutput"], 40);
  EXPECT_THAT(reply["state"]["outputs"], ElementsAre(JSON({{"id", 41}, {"name", "Speakers"}, {"current", false}}),
                                                     JSON({{"id", 40}, {"name", "USB"}, {"current", true}})));

  mac->mac.change([](JSON& model) { model["audio"]["failures"] = {{"systemOutput", -50}}; });
  reply = action({{"id", "output.set"}, {"value", 41}}, 0.3);
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(mac->mac.section("audio")["defaultOutput"], 41);

  mac->journal.clear();
  for (JSON value : {JSON(43), JSON(99), JSON(-1), JSON(4294967296), JSON("40"), JSON()}) {
    JSON body = {{"id", "output.set"}};
    if (!value.is_null()) body["value"] = value;
    reply = action(body);
    EXPECT_EQ(reply["status"], 400) << value;
    EXPECT_EQ(reply["error"], "The Mac could not switch its sound to that output.");
  }
  EXPECT_THAT(mac->effects("audio"), ::testing::IsEmpty());
  EXPECT_EQ(mac->mac.section("audio")["defaultOutput"], 41);
}

TEST_F(SoundActionsTest, MediaKeysPostDownAndUpOnlyWhileTrusted) {
  const std::pair<const char*, int64_t> keys[] = {{"media.playpause", 16}, {"media.next", 17}, {"media.previous", 18}};
  for (const auto& [id, code] : keys) {
    mac->journal.clear();
    EXPECT_EQ(action({{"id", id}})["status"], 200);
    auto entries = mac->journal.entries("inputEvents");
    ASSERT_EQ(entries.size(), 2u) << id;
    EXPECT_EQ(entries[0].details, JSON({{"subtype", 8}, {"flags", 0xa00}, {"data1", (code << 16) | 0xa00}, {"data2", -1}}));
    EXPECT_EQ(entries[1].details, JSON({{"subtype", 8}, {"flags", 0xb00}, {"data1", (code << 16) | 0xb00}, {"data2", -1}}));
  }

  JSON untrusted = soundMac();
  untrusted["accessibility"]["trusted"] = false;
  build(untrusted);
  JSON reply = action({{"id", "media.next"}});
  EXPECT_EQ(reply["status"], 400);
  EXPECT_EQ(reply["error"],
            "Media keys need Accessibility permission. On the Mac, choose Allow keyboard and window control in the "
            "Vantrel Zidaz menu.");
  EXPECT_TRUE(mac->journal.entries("inputEvents").empty());
  EXPECT_EQ(agent->stateReport()["mediaKeys"], false);
  EXPECT_EQ(agent->stateReport()["accessibility"], false);
}

TEST_F(SoundActionsTest, WithoutTheSoftwareVolumeTheVolumeActionsAndKeysAreLeftOut) {
  agent = Zidaz::make(mac->platform, dispatcher, *desk, {});
  EXPECT_EQ(action({{"id", "volume.set"}, {"value", 3}})["status"], 404);
  JSON report = agent->stateReport();
  EXPECT_FALSE(report.contains("volume"));
  EXPECT_TRUE(report.contains("outputs"));
}

// Over loopback, as the device sends them: signed requests to the agent's own server.
TEST_F(SoundActionsTest, OverLoopbackTheVolumeAndTheOutputReplyWithTheState) {
  agent->config().port = 0;  // an ephemeral port
  agent->start();
  ASSERT_TRUE(dispatcher.runUntil([this] { return agent->server() && agent->server()->localPort() != 0; }));
  const uint16_t port = agent->server()->localPort();
  int nonce = 0;
  auto send = [&](const JSON& body) {
    return testing::signedLoopbackCall(*agent, dispatcher, port, "POST", "/v1/action", body.dump(),
                                       "sound-nonce-" + std::to_string(nonce++));
  };

  JSON reply = send({{"id", "volume.set"}, {"value", 150}});
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["state"]["volume"], 100);
  reply = send({{"id", "output.set"}, {"value", 40}});
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["state"]["volume"], 100) << "the software volume's level stands in for the USB speaker";
  EXPECT_EQ(reply["state"]["volumeSoft"], true);
  EXPECT_EQ(reply["state"]["outputs"][1]["current"], true);
  reply = send({{"id", "volume.set"}, {"value", "5"}});
  EXPECT_EQ(reply["status"], 400);
  EXPECT_EQ(reply["error"], "volume.set needs a value");
  agent->server()->stop();
}

}  // namespace
}  // namespace zidaz
