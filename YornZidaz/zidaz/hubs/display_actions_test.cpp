// The display actions through the dispatcher: "brightness.set", "display.mirror",
// "display.main" and "display.arrange", and the report keys "displays" and "mirroring".

#include "base/file_io.h"
#include "zidaz/hubs/testing/action_calls.h"
#include "controls/brightness.h"
#include "platform/testing/test_mac.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

JSON display(int id, double x, double y, JSON extra = JSON::object()) {
  JSON object = {{"id", id}, {"frame", {{"x", x}, {"y", y}, {"width", 1920}, {"height", 1080}}}};
  object.update(extra);
  return object;
}

// The test Mac: a plain main display and a DDC/CI monitor on its right.
JSON twoDisplays() {
  return JSON::array({display(1, 0, 0), display(2, 1920, 0, {{"ddc", {{"max", 255}, {"value", 0}}}})});
}

class DisplayActionsTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::shared_ptr<PairingDesk> desk;
  std::unique_ptr<DisplayBrightness> brightness;
  std::shared_ptr<Zidaz> agent;

  void build(JSON list, bool withDisplays = true, JSON extra = JSON::object()) {
    agent.reset();
    brightness.reset();
    JSON section = {{"list", std::move(list)}};
    section.update(extra);
    mac = std::make_unique<testing::TestMac>(dispatcher, JSON{{"displays", section}});
    std::filesystem::create_directories(mac->platform.supportFolder());
    writeFileAtomically(mac->platform.supportFolder() / "config.json",
                        JSON{{"port", 8787}, {"key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}.dump());
    desk = PairingDesk::make(dispatcher, mac->panels, mac->application, mac->hostNames);
    brightness = std::make_unique<DisplayBrightness>(mac->platform, dispatcher);
    agent = Zidaz::make(mac->platform, dispatcher, *desk, {.displays = withDisplays ? brightness.get() : nullptr});
  }

  // The reply, after `settle` seconds when the action waits that long (and not before).
  std::optional<HTTPResponse> action(const JSON& body, double settle = 0) {
    return testing::settledAction(*agent, dispatcher, body, settle);
  }
  static JSON json(const std::optional<HTTPResponse>& response) { return testing::replyJSON(response); }
  JSON stateOf(const std::optional<HTTPResponse>& response) {
    EXPECT_TRUE(response);
    EXPECT_EQ(response ? response->status : 0, 200) << (response ? response->body : "");
    return json(response)["state"];
  }
  std::vector<std::string> effects() { return mac->effects("displays"); }
};

TEST_F(DisplayActionsTest, ArrangingAboveMovesTheDisplayAndRepliesOnceSettled) {
  build(twoDisplays());
  JSON state = stateOf(action({{"id", "display.arrange"}, {"display", 2}, {"side", "above"}}, 0.6));
  EXPECT_EQ(effects(), (std::vector<std::string>{"beginConfiguration", "configureOrigin", "completeConfiguration"}));
  auto entries = mac->journal.entries("displays");
  EXPECT_EQ(entries[1].details, (JSON{{"display", 2}, {"x", 0}, {"y", -1080}}));
  EXPECT_EQ(entries[2].details, (JSON{{"option", 2}, {"status", 0}}));
  EXPECT_EQ(state["mirroring"], false);
  ASSERT_EQ(state["displays"].size(), 2u);
  EXPECT_EQ(state["displays"][1]["y"], -1080);
  EXPECT_EQ(state["displays"][1]["side"], "above");
  EXPECT_EQ(state["displays"][1]["brightnessKind"], "backlight");
}

TEST_F(DisplayActionsTest, AfterAChangeTheDimmingReturnsBeforeTheState) {
  build({display(1, 0, 0), display(2, 1920, 0)});
  stateOf(action({{"id", "brightness.set"}, {"display", 2}, {"value", 30}}));
  mac->journal.clear();
  std::optional<HTTPResponse> answer;
  HTTPRequest request{"POST", "/v1/action", {}, JSON{{"id", "display.arrange"}, {"display", 2}, {"side", "left"}}.dump()};
  agent->handleAuthenticated(request, "/v1/action", {}, [&](HTTPResponse response) {
    answer = std::move(response);
    mac->journal.record("test", "replied");
  });
  dispatcher.runUntilIdle();
  dispatcher.advance(0.6);
  ASSERT_TRUE(answer);
  auto entries = mac->journal.entries();
  std::vector<std::string> order;
  for (const auto& entry : entries) order.push_back(entry.effect);
  EXPECT_EQ(order, (std::vector<std::string>{"beginConfiguration", "configureOrigin", "completeConfiguration",
                                             "restoreColorSync", "transferFormula", "replied"}));
  EXPECT_NEAR(entries[3].time - entries[2].time, 0.6, 1e-6);
  JSON state = json(answer)["state"];
  EXPECT_EQ(state["displays"][1]["x"], -1920);
  EXPECT_EQ(state["displays"][1]["side"], "left");
  EXPECT_EQ(state["displays"][1]["brightness"], 30);
  EXPECT_EQ(state["displays"][1]["brightnessKind"], "dimming");

  // Making it the main display shifts every origin, and again the dimming comes back first.
  mac->journal.clear();
  state = stateOf(action({{"id", "display.main"}, {"display", 2}}, 0.6));
  EXPECT_EQ(mac->effects("displays").back(), "transferFormula");
  EXPECT_EQ(state["displays"][0]["x"], 1920);
  EXPECT_EQ(state["displays"][0]["side"], "right");
  EXPECT_EQ(state["displays"][1]["main"], true);
  EXPECT_EQ(state["displays"][1]["x"], 0);
}

TEST_F(DisplayActionsTest, MirroringTogglesWithoutAValue) {
  build(twoDisplays());
  EXPECT_EQ(stateOf(action({{"id", "display.mirror"}}, 0.6))["mirroring"], true);
  EXPECT_EQ(stateOf(action({{"id", "display.mirror"}, {"value", true}}, 0.6))["mirroring"], true);
  JSON state = stateOf(action({{"id", "display.mirror"}}, 0.6));
  EXPECT_EQ(state["mirroring"], false);
  EXPECT_EQ(state["displays"][1]["side"], "right");
  EXPECT_EQ(stateOf(action({{"id", "display.mirror"}, {"value", 0}}, 0.6))["mirroring"], false);
  EXPECT_EQ(effects().size(), 6u) << "two configurations: the asks for what already was changed nothing";
}

TEST_F(DisplayActionsTest, BrightnessSetReachesTheMonitorAndRepliesAtOnce) {
  build(twoDisplays());
  JSON state = stateOf(action({{"id", "brightness.set"}, {"display", 2}, {"value", 50.9}}));
  EXPECT_EQ(state["displays"][1]["brightness"], 50);
  EXPECT_EQ(mac->mac.section("displays")["list"][1]["ddc"]["value"], 128);
  EXPECT_EQ(stateOf(action({{"id", "brightness.set"}, {"display", 2}, {"value", 1e12}}))["displays"][1]["brightness"],
            100);
}

TEST_F(DisplayActionsTest, ABuiltInDisplayWithoutDisplayServicesRefusesAndShowsNoBrightness) {
  const JSON list = JSON::array({display(1, 0, 0, {{"builtin", true}, {"backlight", 0.4}})});
  build(list);
  JSON state = stateOf(action({{"id", "brightness.set"}, {"display", 1}, {"value", 150}}));
  EXPECT_EQ(state["displays"][0]["brightness"], 100);
  EXPECT_EQ(state["displays"][0]["brightnessKind"], "backlight");
  build(list, true, {{"displayServices", false}});
  auto reply = action({{"id", "brightness.set"}, {"display", 1}, {"value", 50}});
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(json(reply)["error"], "This display did not accept a brightness change.");
  state = stateOf(action({{"id", "display.mirror"}, {"value", 0}}, 0.6));
  EXPECT_FALSE(state["displays"][0].contains("brightness"));
  EXPECT_FALSE(state["displays"][0].contains("brightnessKind"));
  EXPECT_EQ(state["displays"][0]["name"], "Built-in display");
}

TEST_F(DisplayActionsTest, RefusalsChangeNothing) {
  struct Case {
    JSON body;
    const char* error;
  };
  const char* kBrightness = "brightness.set needs a value and a display";
  const char* kArrange = "Could not move that screen. The main screen stays put, and mirroring must be off.";
  const Case cases[] = {
      {{{"id", "brightness.set"}, {"display", 2}}, kBrightness},
      {{{"id", "brightness.set"}, {"value", 20}}, kBrightness},
      {{{"id", "brightness.set"}, {"value", 20}, {"display", "2"}}, kBrightness},
      {{{"id", "brightness.set"}, {"value", 20}, {"display", 9}}, "This display did not accept a brightness change."},
      {{{"id", "display.main"}}, "display.main needs a display"},
      {{{"id", "display.main"}, {"display", 9}}, "Could not change the main screen. Turn mirroring off first."},
      {{{"id", "display.arrange"}, {"side", "left"}}, "display.arrange needs a display"},
      {{{"id", "display.arrange"}, {"display", 2}, {"side", "middle"}},
       "display.arrange needs a side: left, right, above or below"},
      {{{"id", "display.arrange"}, {"display", 2}, {"side", 3}}, "display.arrange needs a side: left, right, above or below"},
      {{{"id", "display.arrange"}, {"display", 2}}, "display.arrange needs a side: left, right, above or below"},
      {{{"id", "display.arrange"}, {"display", 1}, {"side", "left"}}, kArrange},
      {{{"id", "display.arrange"}, {"display", 9}, {"side", "left"}}, kArrange},
  };
  for (const auto& c : cases) {
    build(twoDisplays());
    auto reply = action(c.body);
    ASSERT_TRUE(reply) << c.body.dump();
    EXPECT_EQ(reply->status, 400) << c.body.dump();
    EXPECT_EQ(json(reply)["error"], c.error) << c.body.dump();
    EXPECT_TRUE(mac->journal.entries().empty()) << c.body.dump();
    EXPECT_TRUE(brightness->dimmingLevels().empty()) << c.body.dump();
  }
  build(JSON::array({display(1, 0, 0)}));
  EXPECT_EQ(json(action({{"id", "display.mirror"}, {"value", 1}}))["error"], "Mirroring needs a second screen.");
  build({display(1, 0, 0), display(2, 0, 0, {{"mirrorOf", 1}})});
  EXPECT_EQ(json(action({{"id", "display.main"}, {"display", 2}}))["error"],
            "Could not change the main screen. Turn mirroring off first.");
  EXPECT_EQ(json(action({{"id", "display.arrange"}, {"display", 2}, {"side", "left"}}))["error"], kArrange);
}

TEST_F(DisplayActionsTest, WithoutTheDisplaysTheirActionsAndKeysAreAbsent) {
  build(twoDisplays(), false);
  auto reply = action({{"id", "display.mirror"}});
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(json(reply)["error"], "unknown action");
  JSON state = stateOf(action({{"id", "setup.ask"}, {"name", "screens"}}));
  EXPECT_FALSE(state.contains("displays"));
  EXPECT_FALSE(state.contains("mirroring"));
}

}  // namespace
}  // namespace zidaz
