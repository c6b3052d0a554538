// The saved layouts through the agent: GET "/v1/scene/plan", the "scene." actions and the report key
// "scenes", end to end over loopback.

#include "base/file_io.h"
#include "controls/brightness.h"
#include "controls/scenes.h"
#include "platform/testing/test_mac.h"
#include "zidaz/hubs/testing/action_calls.h"
#include "zidaz/hubs/testing/signed_client.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

class ScenesHubTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::unique_ptr<DisplayBrightness> displays;
  std::unique_ptr<Scenes> scenes;
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;
  std::unique_ptr<testing::SignedClient> device;
  int nonces = 0;

  void SetUp() override { build(true); }
  void TearDown() override { stop(); }
  // The server's last work runs before the Mac it uses goes.
  void stop() {
    device.reset();
    agent.reset();
    dispatcher.runUntilIdle();
  }

  void build(bool withScenes) {
    stop();
    desk.reset();
    scenes.reset();
    displays.reset();
    mac = std::make_unique<testing::TestMac>(dispatcher, JSON::parse(R"({
      "accessibility": {"trusted": true},
      "displays": {"list": [{"id": 1, "builtin": true, "backlight": 0.5, "frame": {"x": 0, "y": 0, "width": 1000, "height": 600}}]},
      "audio": {"devices": [{"id": 40, "uid": "u", "name": "Speakers", "outputs": 2, "volume": 30}], "defaultOutput": 40},
      "workspace": {"running": [{"pid": 10, "name": "Safari", "bundle": "com.apple.Safari"}]},
      "windowServer": {"windows": [{"number": 1, "pid": 10, "frame": {"x": 100, "y": 60, "width": 500, "height": 300}}]}
    })"));
    std::filesystem::create_directories(mac->platform.supportFolder());
    writeFileAtomically(mac->platform.supportFolder() / "config.json",
                        JSON{{"port", 8787}, {"key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}.dump());
    displays = std::make_unique<DisplayBrightness>(mac->platform, dispatcher);
    scenes = std::make_unique<Scenes>(mac->platform.displays, mac->platform.supportFolder());
    desk = PairingDesk::make(dispatcher, mac->panels, mac->application, mac->hostNames);
    agent = Zidaz::make(mac->platform, dispatcher, *desk,
                        {.displays = displays.get(), .scenes = withScenes ? scenes.get() : nullptr});
    device = std::make_unique<testing::SignedClient>(*agent, dispatcher);
  }

  // Over loopback, with the manual clock moving on so that settling delays pass.
  JSON call(const std::string& method, const std::string& path, const JSON& body = nullptr) {
    return testing::signedLoopbackCall(*agent, dispatcher, agent->server()->localPort(), method, path,
                                       body.is_null() ? "" : body.dump(), "scenes-" + std::to_string(nonces++));
  }
  JSON action(const JSON& body) { return call("POST", "/v1/action", body); }
  static JSON plan() { return JSON::array({{{"bundle", "com.apple.Safari"}, {"app", "Safari"}, {"display", 1}, {"x", 0.5}, {"width", 0.5}}}); }
};

TEST_F(ScenesHubTest, CreatePlanRenameDelete) {
  JSON reply = action({{"id", "scene.create"}, {"plan", plan()}});
  ASSERT_EQ(reply["status"], 200);
  const JSON listed = reply["state"]["scenes"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Safari");
  EXPECT_EQ(listed[0]["places"], JSON::parse(R"js([{"screen": "", "text": "Safari (right half)"}])js"));
  const std::string id = listed[0]["id"];

  reply = call("GET", "/v1/scene/plan?id=" + id);
  ASSERT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["plan"], JSON::parse(R"([{"bundle": "com.apple.Safari", "app": "Safari", "display": 1,
                                            "x": 0.5, "y": 0.0, "width": 0.5, "height": 1.0}])"));

  reply = action({{"id", "scene.rename"}, {"name", id}, {"text", "  Desk  "}});
  ASSERT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["state"]["scenes"][0]["name"], "Desk");
  reply = action({{"id", "scene.delete"}, {"name", id}});
  ASSERT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["state"]["scenes"], JSON::array());
  EXPECT_EQ(Scenes(mac->platform.displays, mac->platform.supportFolder()).all().size(), 0u);
}

TEST_F(ScenesHubTest, RefusalsChangeNothing) {
  for (int n = 0; n < 12; ++n) ASSERT_EQ(scenes->create("L", plan().get<std::vector<JSON>>(), std::nullopt), std::nullopt);
  const auto before = scenes->all();
  const std::string gone = "That setup has been deleted, or the name was empty.";
  struct Case {
    JSON body;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {{{"id", "scene.create"}}, 400, "scene.create needs a plan"},
      {{{"id", "scene.create"}, {"plan", "text"}}, 400, "scene.create needs a plan"},
      {{{"id", "scene.create"}, {"plan", JSON::array({{{"bundle", "b"}, {"display", "1"}}})}}, 400,
       "Put at least one app on a screen first."},
      {{{"id", "scene.create"}, {"plan", plan()}}, 400, "That is as many layouts as fit. Delete one first."},
      {{{"id", "scene.save"}}, 400, "That is as many setups as fit. Delete one first."},
      {{{"id", "scene.rename"}, {"text", "New"}}, 400, "scene.rename needs a scene"},
      {{{"id", "scene.rename"}, {"name", before[0].id}, {"text", " "}}, 404, gone},
      {{{"id", "scene.rename"}, {"name", "gone"}, {"text", "New"}}, 404, gone},
      {{{"id", "scene.delete"}}, 400, "scene.delete needs a scene"},
      {{{"id", "scene.delete"}, {"name", "gone"}}, 404, gone},
      {{{"id", "scene.apply"}}, 400, "scene.apply needs a scene"},
      {{{"id", "scene.apply"}, {"name", "gone"}}, 400, "That setup has been deleted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const JSON reply = action(c.body);
    EXPECT_EQ(reply["status"], c.status);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], c.text);
  }
  EXPECT_EQ(scenes->all(), before);
  for (const char* path : {"/v1/scene/plan", "/v1/scene/plan?id=gone"}) {
    const JSON reply = call("GET", path);
    EXPECT_EQ(reply["status"], 404);
    EXPECT_EQ(reply["error"], "That layout has been deleted.");
  }
  // The trust and lock refusals in the setup words, after the settling delay.
  mac->mac.change([](JSON& model) { model["windowServer"]["session"] = {{"CGSSessionScreenIsLocked", 1}}; });
  EXPECT_EQ(action({{"id", "scene.save"}, {"name", before[0].id}})["error"], "The Mac is locked. Unlock it to save this setup.");
  EXPECT_EQ(action({{"id", "scene.apply"}, {"name", before[0].id}})["error"],
            "The Mac is locked. Unlock it to bring a setup back.");
}

TEST_F(ScenesHubTest, SaveAndApplyReplyAfterSettling) {
  // Settled replies go through the agent itself, to see that nothing comes before 0.4 s.
  auto saved = testing::settledAction(*agent, dispatcher, {{"id", "scene.save"}, {"text", "Now"}}, 0.4);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200);
  const JSON state = testing::replyJSON(saved)["state"];
  ASSERT_EQ(state["scenes"].size(), 1u);
  const std::string id = state["scenes"][0]["id"];
  EXPECT_EQ(scenes->all()[0].volume, 30);

  mac->mac.change([](JSON& model) { model["windowServer"]["windows"][0]["frame"] = {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}; });
  JSON reply = action({{"id", "scene.apply"}, {"name", id}});
  ASSERT_EQ(reply["status"], 200);
  EXPECT_FALSE(reply.contains("error"));
  EXPECT_EQ(reply["state"]["windows"][0]["x"], 100);

  // A layout with an app the Mac does not have: a partial success, told beside the state.
  ASSERT_EQ(scenes->create("Two", {{{"bundle", "com.example.Gone"}, {"app", "Gone"}, {"display", 1}}, plan()[0]}, id),
            std::nullopt);
  reply = action({{"id", "scene.apply"}, {"name", id}});
  ASSERT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["error"], "Brought back, except Gone, which is no longer on this Mac.");
  EXPECT_EQ(reply["state"]["windows"][0]["x"], 500);
}

TEST_F(ScenesHubTest, WithoutTheStoreTheRowsStayOut) {
  build(false);
  EXPECT_EQ(call("GET", "/v1/scene/plan?id=A")["error"], "no such route");
  EXPECT_EQ(call("GET", "/v1/scene/plan")["error"], "That layout has been deleted.") << "the argument check comes first";
  for (const char* id : {"scene.create", "scene.rename", "scene.delete", "scene.save", "scene.apply"}) {
    const JSON reply = action({{"id", id}, {"name", "A"}});
    EXPECT_EQ(reply["status"], 404) << id;
    EXPECT_EQ(reply["error"], "unknown action") << id;
  }
  EXPECT_FALSE(call("GET", "/v1/state")["state"].contains("scenes"));
}

}  // namespace
}  // namespace zidaz
