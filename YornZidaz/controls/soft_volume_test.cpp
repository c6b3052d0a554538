#include "controls/soft_volume.h"

#include "base/notification_center.h"
#include "platform/testing/test_mac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace zidaz {
namespace {

using ::testing::ElementsAre;

// A USB speaker without a volume of its own (the default output), built-in speakers with one,
// and a display's speakers without one.
JSON speakerMac(JSON privacy = "granted") {
  return {{"systemVersion", "14.5"},
          {"privacy", {{"audioCapture", privacy}}},
          {"audio",
           {{"devices",
             {{{"id", 40}, {"uid", "u"}, {"name", "USB"}, {"outputs", 2}},
              {{"id", 41}, {"uid", "s"}, {"name", "Speakers"}, {"outputs", 1}, {"volume", 50}},
              {{"id", 45}, {"uid", "d"}, {"name", "Display"}, {"outputs", 1}}}},
            {"defaultOutput", 40},
            {"processes", {{{"id", 90}, {"pid", ::getpid()}}}}}}};
}

class SoftVolumeTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  NotificationCenter notifications;
  std::unique_ptr<testing::TestMac> mac;
  std::unique_ptr<SoftVolume> soft;
  std::vector<std::string> setupSteps;

  void build(JSON description) {
    soft.reset();
    mac = std::make_unique<testing::TestMac>(dispatcher, std::move(description));
    soft = std::make_unique<SoftVolume>(mac->platform, dispatcher.main(), &notifications);
  }
  void SetUp() override {
    notifications.addObserver(kShowSetupStepNotification, [this](const std::string& step) { setupSteps.push_back(step); });
    build(speakerMac());
  }
  std::vector<std::string> audioEffects() const { return mac->effects("audio"); }
  Journal::Entry lastAudio(const std::string& effect) const {
    Journal::Entry found;
    for (const auto& entry : mac->journal.entries("audio"))
      if (entry.effect == effect) found = entry;
    return found;
  }
  void setDefaultOutput(AudioObjectID device) {
    mac->audio.setDefaultOutput(device);
    dispatcher.runUntilIdle();
  }
};

TEST_F(SoftVolumeTest, ALevelBelowFullTapsTheDefaultOutputThroughAPrivateAggregate) {
  EXPECT_EQ(soft->setLevel(40), std::nullopt);
  EXPECT_EQ(soft->tappedDevice(), 40u);
  EXPECT_FLOAT_EQ(soft->gain().target, 0.4f);
  EXPECT_EQ(mac->defaults.integer("softVolume.level"), 40);
  EXPECT_THAT(audioEffects(), ElementsAre("listen", "createTap", "createAggregate", "createIOProc", "start"));

  JSON tap = lastAudio("createTap").details;
  EXPECT_EQ(tap["name"], "Vantrel volume");
  EXPECT_EQ(tap["private"], true);
  EXPECT_EQ(tap["muteBehavior"], 2);
  EXPECT_EQ(tap["exclusions"], JSON::array({90}));  // the agent's own sound
  JSON aggregate = lastAudio("createAggregate").details["description"];
  EXPECT_EQ(aggregate["name"], "Vantrel volume");
  EXPECT_TRUE(aggregate["uid"].get<std::string>().starts_with("dev.drumel.volume."));
  EXPECT_EQ(aggregate["uid"].get<std::string>().size(), std::string("dev.drumel.volume.").size() + 36);
  EXPECT_EQ(aggregate["master"], "u");
  EXPECT_EQ(aggregate["private"], true);
  EXPECT_EQ(aggregate["stacked"], false);
  EXPECT_EQ(aggregate["tapautostart"], true);
  EXPECT_EQ(aggregate["subdevices"], JSON::parse(R"([{"uid":"u"}])"));
  EXPECT_EQ(aggregate["taps"], JSON::array({{{"drift", true}, {"uid", tap["uuid"]}}}));
}

TEST_F(SoftVolumeTest, ASecondLevelOnlyMovesTheTargetAndFullLevelTearsDownInOrder) {
  soft->setLevel(40);
  mac->journal.clear();
  EXPECT_EQ(soft->setLevel(70), std::nullopt);
  EXPECT_TRUE(audioEffects().empty());
  EXPECT_FLOAT_EQ(soft->gain().target, 0.7f);

  EXPECT_EQ(soft->setLevel(140), std::nullopt);
  EXPECT_EQ(soft->level(), 100);
  EXPECT_EQ(soft->tappedDevice(), std::nullopt);
  EXPECT_THAT(audioEffects(), ElementsAre("stop", "destroyIOProc", "destroyAggregate", "destroyTap"));
  EXPECT_TRUE(mac->audio.taps().empty());
  EXPECT_TRUE(mac->audio.aggregates().empty());

  soft->setLevel(-3);
  EXPECT_EQ(soft->level(), 0);
  EXPECT_EQ(mac->defaults.integer("softVolume.level"), 0);
}

TEST_F(SoftVolumeTest, MutedAtFullLevelTapsSilentlyAndUnmutingEndsIt) {
  EXPECT_EQ(soft->setMuted(true), std::nullopt);
  EXPECT_EQ(soft->tappedDevice(), 40u);
  EXPECT_FLOAT_EQ(soft->gain().target, 0.0f);
  EXPECT_EQ(mac->defaults.boolean("softVolume.muted"), true);
  EXPECT_EQ(soft->setMuted(false), std::nullopt);
  EXPECT_EQ(soft->tappedDevice(), std::nullopt);
  EXPECT_FLOAT_EQ(soft->gain().target, 1.0f);
}

TEST_F(SoftVolumeTest, ADeviceWithItsOwnVolumeOrNoDefaultOutputGetsNoTap) {
  mac->audio.setDefaultOutput(41);
  EXPECT_EQ(soft->setLevel(30), std::nullopt);
  EXPECT_EQ(soft->tappedDevice(), std::nullopt);
  EXPECT_TRUE(mac->audio.taps().empty());

  build([] {
    JSON description = speakerMac();
    description["audio"].erase("defaultOutput");
    return description;
  }());
  EXPECT_EQ(soft->setLevel(30), std::nullopt);
  EXPECT_EQ(soft->tappedDevice(), std::nullopt);
}

TEST_F(SoftVolumeTest, TheDefaultOutputChangingStopsOrMovesTheTap) {
  soft->setLevel(40);
  AudioObjectID first = mac->audio.aggregates().at(0);
  setDefaultOutput(45);
  EXPECT_EQ(soft->tappedDevice(), 45u);
  EXPECT_THAT(mac->audio.aggregates(), ::testing::Not(::testing::Contains(first)));
  EXPECT_EQ(mac->audio.aggregates().size(), 1u);

  setDefaultOutput(41);
  EXPECT_EQ(soft->tappedDevice(), std::nullopt);
  EXPECT_TRUE(mac->audio.aggregates().empty());
  // The listener is made once, however often apply runs.
  auto effects = audioEffects();
  EXPECT_EQ(std::count(effects.begin(), effects.end(), "listen"), 1);
}

// What each refusal returns, logs, leaves behind and opens.
TEST_F(SoftVolumeTest, RefusalsAndFailuresTellWhyAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    JSON description;
    std::string problem;
    std::vector<std::string> tail;  // the audio effects after "listen"
    bool opensSoundStep = false;
  };
  auto with = [](const std::function<void(JSON&)>& edit) {
    JSON description = speakerMac();
    edit(description);
    return description;
  };
  const std::string prefix = "This speaker could not be turned down (";
  const Case cases[] = {
      {"denied", speakerMac("denied"),
       "To turn this speaker down, allow Vantrel Zidaz in System Settings → Privacy & Security → Screen & System "
       "Audio Recording (System Audio Recording Only).",
       {}},
      {"undetermined", speakerMac("undetermined"),
       "Turning this speaker down needs one yes on the Mac. Vantrel Zidaz's setup is open there on that step.", {},
       true},
      {"no privacy framework", speakerMac("missing"),
       "Turning this speaker down needs one yes on the Mac. Vantrel Zidaz's setup is open there on that step.", {},
       true},
      {"macOS 14.1", with([](JSON& d) { d["systemVersion"] = "14.1"; }),
       "Turning this speaker down needs macOS 14.2 or later.", {}},
      {"no UID", with([](JSON& d) { d["audio"]["failures"] = {{"uid", {40}}}; }),
       prefix + "Finding the speaker failed, -1).", {}},
      {"tap", with([](JSON& d) { d["audio"]["failures"] = {{"tap", -50}}; }),
       prefix + "Catching the sound failed, -50).", {"createTap"}},
      {"aggregate", with([](JSON& d) { d["audio"]["failures"] = {{"aggregate", 1852797029}}; }),
       prefix + "Joining the sound to the speaker failed, 1852797029).", {"createTap", "createAggregate", "destroyTap"}},
      {"I/O procedure", with([](JSON& d) { d["audio"]["failures"] = {{"ioProc", -10}}; }),
       prefix + "Starting failed, -10).",
       {"createTap", "createAggregate", "createIOProc", "destroyAggregate", "destroyTap"}},
      {"start", with([](JSON& d) { d["audio"]["failures"] = {{"start", -11}}; }), prefix + "Starting failed, -11).",
       {"createTap", "createAggregate", "createIOProc", "start", "destroyIOProc", "destroyAggregate", "destroyTap"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    setupSteps.clear();
    build(test.description);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(soft->setLevel(30), test.problem);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(soft->problem(), test.problem);
    EXPECT_EQ(soft->tappedDevice(), std::nullopt);
    EXPECT_TRUE(mac->audio.taps().empty());
    EXPECT_TRUE(mac->audio.aggregates().empty());
    auto effects = audioEffects();
    ASSERT_FALSE(effects.empty());
    EXPECT_EQ(effects.front(), "listen");
    EXPECT_EQ(std::vector<std::string>(effects.begin() + 1, effects.end()), test.tail);
    if (test.problem.starts_with(prefix)) {
      std::string description = test.problem.substr(prefix.size(), test.problem.size() - prefix.size() - 2);
      EXPECT_NE(log.find("Vantrel volume: " + description + "\n"), std::string::npos) << log;
    }
    EXPECT_TRUE(setupSteps.empty()) << "the step opens after the reply, from the main queue";
    dispatcher.runUntilIdle();
    EXPECT_EQ(setupSteps, test.opensSoundStep ? std::vector<std::string>{"sound"} : std::vector<std::string>{});
  }
}

TEST_F(SoftVolumeTest, AFailedStartIsTriedAgainByTheNextRequest) {
  build([] {
    JSON description = speakerMac();
    description["audio"]["failures"] = {{"start", -11}};
    return description;
  }());
  EXPECT_NE(soft->setLevel(30), std::nullopt);
  mac->mac.change([](JSON& model) { model["audio"].erase("failures"); });
  EXPECT_EQ(soft->setLevel(20), std::nullopt);
  EXPECT_EQ(soft->tappedDevice(), 40u);
  EXPECT_EQ(soft->problem(), std::nullopt);
}

TEST_F(SoftVolumeTest, TheStoredSettingsLoadClampedAndTheLaunchRecoversOnlyWithPermission) {
  struct Case {
    JSON level;
    JSON muted;
    const char* privacy;
    int expectedLevel;
    bool taps;
  };
  const Case cases[] = {
      {-20, JSON(), "granted", 0, true},   // an edited file: never a negative gain
      {250, JSON(), "granted", 100, false},
      {"60", JSON(), "granted", 100, false},  // another type counts as absent
      {60, JSON(), "granted", 60, true},
      {100, true, "granted", 100, true},
      {60, JSON(), "undetermined", 60, false},  // the launch never asks
      {60, JSON(), "denied", 60, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.level.dump() + " " + test.privacy);
    soft.reset();
    mac = std::make_unique<testing::TestMac>(dispatcher, speakerMac(test.privacy));
    mac->defaults.set("softVolume.level", test.level);
    if (!test.muted.is_null()) mac->defaults.set("softVolume.muted", test.muted);
    soft = std::make_unique<SoftVolume>(mac->platform, dispatcher.main(), &notifications);
    EXPECT_EQ(soft->level(), test.expectedLevel);
    soft->recoverAtLaunch();
    dispatcher.runUntilIdle();
    EXPECT_EQ(soft->tappedDevice().has_value(), test.taps);
    EXPECT_EQ(mac->defaults.value("softVolume.level"), test.level) << "the stored default stays";
  }
  EXPECT_TRUE(setupSteps.empty());
}

// The gain's cases, each on fresh buffers.
TEST(ApplyGain, RampsToTheTargetRepeatsInputChannelsAndSkipsWhatItCannotRead) {
  auto run = [](std::vector<std::vector<float>> inputs, std::vector<AudioBuffer> inputShape,
                std::vector<AudioBuffer> outputShape, float current, float target) {
    Gain gain;
    gain.current = current;
    gain.target = target;
    for (size_t index = 0; index < inputShape.size(); ++index)
      if (index < inputs.size()) inputShape[index].data = inputs[index].data();
    std::vector<std::vector<float>> outputs;
    for (auto& buffer : outputShape) {
      outputs.emplace_back(buffer.bytes / 4 + 1, 9.0f);  // one guard sample past the end
      buffer.data = outputs.back().data();
    }
    applyGain(inputShape, outputShape, gain);
    EXPECT_EQ(gain.current, target);
    return outputs;
  };
  const uint32_t f = sizeof(float);

  // One frame is scaled by the target alone.
  auto one = run({{1.0f, -0.5f}}, {{2, 2 * f}}, {{2, 2 * f}}, 1.0f, 0.5f);
  EXPECT_THAT(one[0], ElementsAre(0.5f, -0.25f, 9.0f));

  // Four output channels from a stereo input: 0, 1, 0, 1.
  auto four = run({{1, 2, 3, 4}}, {{2, 4 * f}}, {{4, 8 * f}}, 1, 1);
  EXPECT_THAT(four[0], ElementsAre(1, 2, 1, 2, 3, 4, 3, 4, 9));

  // A ramp over five frames from 0 to 1, ending exactly on the target.
  auto ramp = run({{1, 1, 1, 1, 1}}, {{1, 5 * f}}, {{1, 5 * f}}, 0, 1);
  EXPECT_THAT(ramp[0], ElementsAre(0, 0.25f, 0.5f, 0.75f, 1, 9));

  // No input at all: silence.
  auto silent = run({}, {}, {{2, 4 * f}}, 1, 1);
  EXPECT_THAT(silent[0], ElementsAre(0, 0, 0, 0, 9));
  // An input buffer without data or channels counts as none.
  auto empty = run({}, {{2, 4 * f, nullptr}, {0, 4 * f}}, {{1, 2 * f}}, 1, 1);
  EXPECT_THAT(empty[0], ElementsAre(0, 0, 9));

  // A short input: frames beyond it are silent.
  auto shortInput = run({{1, 1}}, {{1, 2 * f}}, {{1, 4 * f}}, 1, 1);
  EXPECT_THAT(shortInput[0], ElementsAre(1, 1, 0, 0, 9));

  // An output buffer under 4 × channels bytes is left alone; the next one is written.
  auto skipped = run({{1, 1}}, {{1, 2 * f}}, {{4, 12}, {1, 2 * f}}, 1, 1);
  EXPECT_THAT(skipped[0], ElementsAre(9, 9, 9, 9));
  EXPECT_THAT(skipped[1], ElementsAre(1, 1, 9));
}

TEST(ApplyGain, TwoBuffersRampFromTheLastFactorAndEndOnTheTarget) {
  Gain gain;
  gain.target = 0.2f;
  std::vector<float> input(512, 1.0f);
  std::vector<float> first(512), second(512);
  AudioBuffer in{1, 512 * 4, input.data()};
  AudioBuffer out{1, 512 * 4, first.data()};
  applyGain({&in, 1}, {&out, 1}, gain);
  EXPECT_EQ(first.front(), 1.0f);
  EXPECT_EQ(first.back(), 0.2f);
  gain.target = 0.6f;
  out.data = second.data();
  applyGain({&in, 1}, {&out, 1}, gain);
  EXPECT_EQ(second.front(), 0.2f);
  EXPECT_EQ(second.back(), 0.6f);
  EXPECT_TRUE(std::is_sorted(second.begin(), second.end()));
}

// The level moves on main while the stand-in's I/O thread plays (run under ThreadSanitizer too).
TEST_F(SoftVolumeTest, TheLevelChangesWhileTheIOThreadRuns) {
  soft->setLevel(50);
  AudioObjectID aggregate = mac->audio.aggregates().at(0);
  auto waitForCycles = [&](uint64_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (mac->audio.cycles(aggregate) < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    return mac->audio.cycles(aggregate) >= count;
  };
  ASSERT_TRUE(waitForCycles(3));
  // The tapped sine peaks at 0.5; at half level it plays at a quarter.
  EXPECT_NEAR(mac->audio.lastOutputPeak(aggregate), 0.25f, 0.01f);
  for (int level = 10; level < 100; level += 10) soft->setLevel(level);
  soft->setLevel(0);
  // The cycle under way and the next one's ramp may still sound; the one after is silent.
  uint64_t now = mac->audio.cycles(aggregate);
  ASSERT_TRUE(waitForCycles(now + 3));
  EXPECT_EQ(mac->audio.lastOutputPeak(aggregate), 0.0f);
  soft->stop();
  EXPECT_EQ(mac->audio.cycles(aggregate), 0u) << "the aggregate is gone once stop returned";
}

}  // namespace
}  // namespace zidaz
