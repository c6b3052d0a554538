#include "zidaz/input/input_performer.h"

#include "platform/testing/test_mac.h"
#include "platform/user_defaults.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {
namespace {

constexpr char kTurnedOff[] = "Trackpad and typing are turned off in the Vantrel Zidaz menu on the Mac.";
constexpr char kNoTrust[] =
    "The trackpad needs Accessibility permission. On the Mac, choose Allow keyboard and window control in the "
    "Vantrel Zidaz menu.";
constexpr char kLocked[] = "The Mac is locked. Unlock it to use the trackpad.";
constexpr char kUnknownKind[] = "The Mac does not know that kind of input.";
constexpr char kUnknownKey[] = "The Mac does not know that key.";

// Two displays side by side, the pointer near the top left of the first.
JSON describedMac(bool trusted = true, bool locked = false) {
  return {{"accessibility", {{"trusted", trusted}}},
          {"windowServer", {{"session", {{"CGSSessionScreenIsLocked", locked ? 1 : 0}}}}},
          {"inputEvents", {{"pointer", {{"x", 100}, {"y", 100}}}}},
          {"displays",
           {{"list",
             {{{"id", 1}, {"frame", {{"x", 0}, {"y", 0}, {"width", 1000}, {"height", 800}}}},
              {{"id", 2}, {"frame", {{"x", 1000}, {"y", 0}, {"width", 1000}, {"height", 800}}}}}}}}};
}

class InputPerformerTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::unique_ptr<InputPerformer> performer;

  void SetUp() override { build(describedMac()); }

  void build(JSON description) {
    performer.reset();
    mac = std::make_unique<testing::TestMac>(dispatcher, std::move(description));
    performer = std::make_unique<InputPerformer>(mac->platform, dispatcher);
  }

  // Performs a run to its end, waiting out the pauses of typed text on the clock.
  std::optional<std::string> perform(const JSON& events) {
    bool ended = false;
    std::optional<std::string> result;
    performer->perform(events, [&](std::optional<std::string> error) {
      ended = true;
      result = std::move(error);
    });
    while (!ended) dispatcher.advance(InputPerformer::kChunkPause);
    return result;
  }

  // The input events posted, each as its details with "e": the effect.
  std::vector<JSON> posted() const {
    std::vector<JSON> out;
    for (const auto& entry : mac->journal.entries("inputEvents")) {
      JSON event = entry.details;
      event["e"] = entry.effect;
      out.push_back(event);
    }
    return out;
  }

  std::vector<std::string> typedTexts() const {
    std::vector<std::string> out;
    for (const JSON& event : posted())
      if (event["e"] == "keyDown" && event.contains("text")) out.push_back(event["text"]);
    return out;
  }
};

std::vector<JSON> list(const char* text) {
  std::vector<JSON> out;
  for (const JSON& item : JSON::parse(text)) out.push_back(item);
  return out;
}

TEST_F(InputPerformerTest, EventsAndTheirEffects) {
  struct Case {
    const char* name;
    const char* events;
    std::optional<std::string> error;
    const char* effects;
  };
  const Case cases[] = {
      {"an empty list", "[]", std::nullopt, "[]"},
      {"a move", R"([{"t":"move","dx":5,"dy":-2.5}])", std::nullopt,
       R"([{"e":"mouseMoved","x":105,"y":97.5,"deltaX":5,"deltaY":-3}])"},
      {"a move with fields of other types", R"([{"t":"move","dx":"5","dy":true}])", std::nullopt,
       R"([{"e":"mouseMoved","x":100,"y":100,"deltaX":0,"deltaY":0}])"},
      {"an unknown kind after a performed move", R"([{"t":"move","dx":1},{"t":"jump"},{"t":"move","dx":1}])",
       kUnknownKind, R"([{"e":"mouseMoved","x":101,"y":100,"deltaX":1,"deltaY":0}])"},
      {"an event without a kind", R"([{"dx":1}])", kUnknownKind, "[]"},
      {"a kind that is not a string", R"([{"t":5}])", kUnknownKind, "[]"},
      {"a key of the wrong case", R"([{"t":"key","key":"Return"}])", kUnknownKey, "[]"},
      {"a key without a name", R"([{"t":"key"}])", kUnknownKey, "[]"},
      {"a key with modifiers, one outside the table", R"([{"t":"key","key":"return","mods":["cmd","shift","hyper"]}])",
       std::nullopt, R"([{"e":"keyDown","keyCode":36,"flags":1179648},{"e":"keyUp","keyCode":36,"flags":1179648}])"},
      {"option and control", R"([{"t":"key","key":"leftBracket","mods":["option","control"]}])", std::nullopt,
       R"([{"e":"keyDown","keyCode":33,"flags":786432},{"e":"keyUp","keyCode":33,"flags":786432}])"},
      {"modifiers that are not all names", R"([{"t":"key","key":"a","mods":["cmd",5]}])", std::nullopt,
       R"([{"e":"keyDown","keyCode":0,"flags":0},{"e":"keyUp","keyCode":0,"flags":0}])"},
      {"a click counted 5 is a triple click", R"([{"t":"click","count":5}])", std::nullopt,
       R"([{"e":"leftMouseDown","x":100,"y":100,"clickState":3},{"e":"leftMouseUp","x":100,"y":100,"clickState":3}])"},
      {"a click counted 0 is a single click", R"([{"t":"click","count":0}])", std::nullopt,
       R"([{"e":"leftMouseDown","x":100,"y":100,"clickState":1},{"e":"leftMouseUp","x":100,"y":100,"clickState":1}])"},
      {"the middle button is the left one", R"([{"t":"click","button":"middle","count":2.9}])", std::nullopt,
       R"([{"e":"leftMouseDown","x":100,"y":100,"clickState":2},{"e":"leftMouseUp","x":100,"y":100,"clickState":2}])"},
      {"a right double click", R"([{"t":"click","button":"right","count":2}])", std::nullopt,
       R"([{"e":"rightMouseDown","x":100,"y":100,"clickState":2},{"e":"rightMouseUp","x":100,"y":100,"clickState":2}])"},
      {"counts of 1e300 and -1e300", R"([{"t":"click","count":1e300},{"t":"click","count":-1e300}])", std::nullopt,
       R"([{"e":"leftMouseDown","x":100,"y":100,"clickState":3},{"e":"leftMouseUp","x":100,"y":100,"clickState":3},
           {"e":"leftMouseDown","x":100,"y":100,"clickState":1},{"e":"leftMouseUp","x":100,"y":100,"clickState":1}])"},
      {"down, down, up: one press, one release", R"([{"t":"down"},{"t":"down"},{"t":"up"},{"t":"up"}])", std::nullopt,
       R"([{"e":"leftMouseDown","x":100,"y":100,"clickState":1},{"e":"leftMouseUp","x":100,"y":100,"clickState":1}])"},
      {"a drag while the button is held", R"([{"t":"down"},{"t":"move","dx":10},{"t":"click"}])", std::nullopt,
       R"([{"e":"leftMouseDown","x":100,"y":100,"clickState":1},
           {"e":"leftMouseDragged","x":110,"y":100,"deltaX":10,"deltaY":0},
           {"e":"leftMouseUp","x":110,"y":100,"clickState":1},
           {"e":"leftMouseDown","x":110,"y":100,"clickState":1},{"e":"leftMouseUp","x":110,"y":100,"clickState":1}])"},
      {"off every display: the nearest edge, the full deltas",
       R"([{"t":"move","dx":-500,"dy":-50},{"t":"move","dx":5000},{"t":"move","dx":-5000,"dy":5000}])", std::nullopt,
       R"([{"e":"mouseMoved","x":0,"y":50,"deltaX":-500,"deltaY":-50},
           {"e":"mouseMoved","x":1999,"y":50,"deltaX":5000,"deltaY":0},
           {"e":"mouseMoved","x":0,"y":799,"deltaX":-5000,"deltaY":5000}])"},
      {"deltas of 1e300 fill their fields", R"([{"t":"move","dx":1e300,"dy":-1e300},{"t":"scroll","dx":-1e300,"dy":1e300}])",
       std::nullopt,
       // Both displays' edges lie about 1e300 away: the earlier display wins the tie.
       R"([{"e":"mouseMoved","x":999,"y":0,"deltaX":9223372036854775807,"deltaY":-9223372036854775808},
           {"e":"scrollWheel","wheel1":2147483647,"wheel2":-2147483648,"fixed1":1e300,"fixed2":-1e300,
            "point1":9223372036854775807,"point2":-9223372036854775808}])"},
      {"a gesture joined mid-way begins with a still began",
       R"([{"t":"scroll","phase":"changed","dy":2.5},{"t":"scroll","phase":"changed","dx":-1.5},
           {"t":"scroll","phase":"ended"},{"t":"scroll","phase":"changed","momentum":"continue"}])", std::nullopt,
       R"([{"e":"scrollWheel","wheel1":0,"wheel2":0,"fixed1":0,"fixed2":0,"point1":0,"point2":0,"phase":1},
           {"e":"scrollWheel","wheel1":3,"wheel2":0,"fixed1":2.5,"fixed2":0,"point1":3,"point2":0,"phase":2},
           {"e":"scrollWheel","wheel1":0,"wheel2":-2,"fixed1":0,"fixed2":-1.5,"point1":0,"point2":-2,"phase":2},
           {"e":"scrollWheel","wheel1":0,"wheel2":0,"fixed1":0,"fixed2":0,"point1":0,"point2":0,"phase":4},
           {"e":"scrollWheel","wheel1":0,"wheel2":0,"fixed1":0,"fixed2":0,"point1":0,"point2":0,"phase":1},
           {"e":"scrollWheel","wheel1":0,"wheel2":0,"fixed1":0,"fixed2":0,"point1":0,"point2":0,"phase":2,"momentum":2}])"},
      {"phase and momentum names outside the tables", R"([{"t":"scroll","phase":"wobble","momentum":"begin","dy":1}])",
       std::nullopt, R"([{"e":"scrollWheel","wheel1":1,"wheel2":0,"fixed1":1,"fixed2":0,"point1":1,"point2":0,"momentum":1}])"},
      {"a line feed types Return", R"([{"t":"text","text":"a\nb","enter":true}])", std::nullopt,
       R"([{"e":"keyDown","keyCode":0,"flags":0,"text":"a"},{"e":"keyUp","keyCode":0,"flags":0,"text":"a"},
           {"e":"keyDown","keyCode":36,"flags":0},{"e":"keyUp","keyCode":36,"flags":0},
           {"e":"keyDown","keyCode":0,"flags":0,"text":"b"},{"e":"keyUp","keyCode":0,"flags":0,"text":"b"},
           {"e":"keyDown","keyCode":36,"flags":0},{"e":"keyUp","keyCode":36,"flags":0}])"},
      {"a text that is not a string types nothing", R"([{"t":"text","text":5,"enter":"yes"}])", std::nullopt, "[]"},
  };
  for (const Case& c : cases) {
    build(describedMac());
    EXPECT_EQ(perform(JSON::parse(c.events)), c.error) << c.name;
    EXPECT_EQ(posted(), list(c.effects)) << c.name;
  }
}

TEST_F(InputPerformerTest, GatesComeFirstInTheirOrder) {
  struct Case {
    const char* name;
    std::optional<bool> allowed;
    bool trusted;
    bool locked;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"switched off, untrusted and locked", false, false, true, kTurnedOff},
      {"untrusted and locked", std::nullopt, false, true, kNoTrust},
      {"locked", true, true, true, kLocked},
      {"a switch that is not a Boolean counts as on", std::nullopt, true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    build(describedMac(c.trusted, c.locked));
    if (c.allowed) mac->defaults.set("input.allowed", *c.allowed);
    else if (c.error == std::nullopt) mac->defaults.set("input.allowed", "no");
    EXPECT_EQ(perform(JSON::array()), c.error) << c.name << " (empty list)";
    EXPECT_EQ(perform(JSON::parse(R"([{"t":"click"}])")), c.error) << c.name;
    EXPECT_EQ(posted().empty(), c.error.has_value()) << c.name;
    EXPECT_EQ(isInputAllowed(mac->defaults), !c.allowed || *c.allowed) << c.name;
  }
}

TEST_F(InputPerformerTest, OnlyTheFirst64EventsCount) {
  JSON events = JSON::array();
  for (int i = 0; i < 65; ++i) events.push_back({{"t", "move"}, {"dx", 1}});
  EXPECT_EQ(perform(events), std::nullopt);
  auto moves = posted();
  ASSERT_EQ(moves.size(), 64u);
  EXPECT_EQ(moves.back()["x"], 164);
}

TEST_F(InputPerformerTest, TextIsChunkedWithoutSplittingAPair) {
  std::string emoji;
  for (int i = 0; i < 10; ++i) emoji += "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair each
  EXPECT_EQ(perform(JSON::array({{{"t", "text"}, {"text", emoji}}})), std::nullopt);
  // 20 units: the 16th is a low surrogate, so the first chunk takes 16.
  EXPECT_EQ(typedTexts(), (std::vector<std::string>{emoji.substr(0, 32), emoji.substr(32)}));

  build(describedMac());
  EXPECT_EQ(perform(JSON::array({{{"t", "text"}, {"text", "a" + emoji}}})), std::nullopt);
  // "a" first: the 16th unit is a high surrogate, so the first chunk stops at 15.
  EXPECT_EQ(typedTexts(), (std::vector<std::string>{"a" + emoji.substr(0, 28), emoji.substr(28)}));

  build(describedMac());
  EXPECT_EQ(perform(JSON::array({{{"t", "text"}, {"text", std::string(5000, 'x')}}})), std::nullopt);
  auto chunks = typedTexts();
  EXPECT_EQ(chunks.size(), 250u);
  size_t typed = 0;
  for (const auto& chunk : chunks) typed += chunk.size();
  EXPECT_EQ(typed, 4000u);
}

TEST_F(InputPerformerTest, TypingPausesOnTheClockAndLeavesMainFree) {
  bool ended = false;
  performer->perform(JSON::array({{{"t", "text"}, {"text", std::string(40, 'x')}}}),
                     [&](std::optional<std::string>) { ended = true; });
  // Another run and a task of main arrive while the first chunk's pause runs.
  performer->perform(JSON::array({{{"t", "move"}, {"dx", 1}}}));
  bool mainRan = false;
  dispatcher.main().async([&] { mainRan = true; });
  dispatcher.runUntilIdle();
  EXPECT_TRUE(mainRan);
  EXPECT_FALSE(ended);
  EXPECT_EQ(typedTexts().size(), 1u);
  while (!ended) dispatcher.advance(InputPerformer::kChunkPause);
  auto entries = mac->journal.entries("inputEvents");
  // Three chunks of 16, 16 and 8, 3 ms apart; the queued move after the last pause.
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_NEAR(entries[2].time - entries[0].time, 0.003, 1e-6);
  EXPECT_NEAR(entries[4].time - entries[2].time, 0.003, 1e-6);
  EXPECT_EQ(entries[6].effect, "mouseMoved");
  EXPECT_NEAR(entries[6].time - entries[4].time, 0.003, 1e-6);
  EXPECT_FALSE(performer->busy());
}

TEST_F(InputPerformerTest, TypingStepsForSessions) {
  bool done = false;
  // No gates: this Mac does not trust the agent. No limit: 70 events.
  build(describedMac(false));
  JSON events = JSON::parse(R"([{"t":"text","text":"first"},{"t":"key","key":"return","mods":["shift"]},
                                {"t":"text","text":"second"}])");
  for (int i = 0; i < 67; ++i) events.push_back({{"t", "text"}, {"text", ""}});
  performer->type(events, [&](bool completed) { done = completed; });
  while (!done) dispatcher.advance(InputPerformer::kChunkPause);
  EXPECT_EQ(posted(), list(R"([{"e":"keyDown","keyCode":0,"flags":0,"text":"first"},{"e":"keyUp","keyCode":0,"flags":0,"text":"first"},
           {"e":"keyDown","keyCode":36,"flags":131072},{"e":"keyUp","keyCode":36,"flags":131072},
           {"e":"keyDown","keyCode":0,"flags":0,"text":"second"},{"e":"keyUp","keyCode":0,"flags":0,"text":"second"}])"));
}

// A session reply through the paced typing: every step, asked before each but the first; then the
// same reply told to stop after its first chunk.
TEST_F(InputPerformerTest, ReplyTypingPostsTheStepsAndStopsWhenToldNotToGoOn) {
  for (const bool goOn : {true, false}) {
    SCOPED_TRACE(goOn);
    build(describedMac(false));
    std::optional<bool> completed;
    int asked = 0;
    replyTyping(*performer)(
        replySteps("a\nb"),
        [&] {
          ++asked;
          return goOn;
        },
        [&](bool all) { completed = all; });
    while (!completed) dispatcher.advance(InputPerformer::kChunkPause);
    EXPECT_EQ(*completed, goOn);
    EXPECT_EQ(asked, goOn ? 3 : 1);
    std::string typed = R"([{"e":"keyDown","keyCode":0,"flags":0,"text":"a"},{"e":"keyUp","keyCode":0,"flags":0,"text":"a"})";
    if (goOn)
      typed += R"(,{"e":"keyDown","keyCode":36,"flags":131072},{"e":"keyUp","keyCode":36,"flags":131072},
                  {"e":"keyDown","keyCode":0,"flags":0,"text":"b"},{"e":"keyUp","keyCode":0,"flags":0,"text":"b"},
                  {"e":"keyDown","keyCode":36,"flags":0},{"e":"keyUp","keyCode":36,"flags":0})";
    EXPECT_EQ(posted(), list((typed + "]").c_str()));
  }
}

TEST_F(InputPerformerTest, AHeldButtonIsReleasedFourSecondsAfterItsLastUse) {
  EXPECT_EQ(perform(JSON::parse(R"([{"t":"down"}])")), std::nullopt);
  dispatcher.advance(3.9);
  EXPECT_TRUE(performer->buttonHeld());
  dispatcher.advance(0.1);
  EXPECT_FALSE(performer->buttonHeld());
  EXPECT_EQ(mac->effects("inputEvents"), (std::vector<std::string>{"leftMouseDown", "leftMouseUp"}));

  // A drag every second for 10 s keeps it held; it goes 4 s after the last.
  build(describedMac());
  perform(JSON::parse(R"([{"t":"down"}])"));
  for (int second = 1; second <= 10; ++second) {
    dispatcher.advance(1);
    perform(JSON::parse(R"([{"t":"move","dx":1}])"));
  }
  dispatcher.advance(3.9);
  EXPECT_TRUE(performer->buttonHeld());
  dispatcher.advance(0.1);
  EXPECT_FALSE(performer->buttonHeld());
  EXPECT_EQ(mac->effects("inputEvents").back(), "leftMouseUp");

  // Released from the menu: once, and the automatic release is cancelled.
  build(describedMac());
  perform(JSON::parse(R"([{"t":"down"}])"));
  performer->releaseHeldButton();
  performer->releaseHeldButton();
  dispatcher.advance(5);
  EXPECT_EQ(mac->effects("inputEvents"), (std::vector<std::string>{"leftMouseDown", "leftMouseUp"}));
  EXPECT_EQ(dispatcher.pendingTimers(), 0u);
}

TEST_F(InputPerformerTest, EventsThatCannotBeMadeAreSkipped) {
  JSON description = describedMac();
  description["inputEvents"]["failing"] = true;
  build(description);
  // The pointer reads as (0, 0) and nothing is posted, but the run goes on to its end.
  EXPECT_EQ(perform(JSON::parse(R"([{"t":"move","dx":1},{"t":"key","key":"a"},{"t":"text","text":"hi"}])")),
            std::nullopt);
  EXPECT_TRUE(posted().empty());
  EXPECT_FALSE(mac->inputEvents.pointerLocation());
}

}  // namespace
}  // namespace zidaz
