// The stand-in's audio hardware, the AppleScript volume texts it knows, the privacy answers and the version.

#include "platform/standin/standin_audio.h"

#include "base/file_io.h"
#include "platform/standin/standin_controls.h"
#include "platform/testing/test_mac.h"
#include "platform/testing/write_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace zidaz {
namespace {

using ::testing::ElementsAre;

constexpr char kRead[] = "set s to get volume settings\nreturn {output volume of s, output muted of s}";

JSON twoDevices() {
  return {{"audio",
           {{"devices",
             {{{"id", 40}, {"uid", "u"}, {"name", "USB"}, {"outputs", 2}},
              {{"id", 41}, {"name", "Speakers"}, {"outputs", 1}, {"volume", 50}, {"muted", true}}}},
            {"defaultOutput", 41}}}};
}

TEST(StandInAppleScript, TheVolumeTextsAnswerFromTheDefaultOutputAndOthersFailToCompile) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, twoDevices());
  auto result = [&](const std::string& source) { return mac.appleEvents.runScript(source, std::nullopt); };

  auto reading = std::get<ScriptDescriptor>(result(kRead));
  EXPECT_EQ(scriptDescriptorJSON(reading), JSON::parse(R"({"type":"list","items":[
      {"type":"long","value":50},{"type":"bool","value":true}]})"));
  result("set volume output volume 80");
  result("set volume output muted false");
  JSON speakers = mac.mac.section("audio")["devices"][1];
  EXPECT_EQ(speakers["volume"], 80);
  EXPECT_EQ(speakers["muted"], false);

  // Texts that drift from the known ones fail, and change nothing.
  for (const char* drifted : {"set volume output volume 101", "set volume output volume -5", "set volume 3",
                              "set volume output muted yes", "set s to get volume settings"})
    EXPECT_EQ(result(drifted), ScriptOutcome(StandInAppleEvents::kCompileError)) << drifted;
  EXPECT_EQ(mac.mac.section("audio")["devices"][1]["volume"], 80);

  // A device without a volume of its own reads as missing and takes no setting.
  mac.audio.setDefaultOutput(40);
  reading = std::get<ScriptDescriptor>(result(kRead));
  EXPECT_EQ(reading.items.at(0).type, "msng");
  result("set volume output volume 10");
  EXPECT_FALSE(mac.mac.section("audio")["devices"][0].contains("volume"));

  mac.mac.change([](JSON& model) { model["appleEvents"]["scriptErrors"] = {{"volume", -600}}; });
  EXPECT_EQ(result(kRead), ScriptOutcome(-600));

  auto entries = mac.journal.entries("appleEvents");
  EXPECT_EQ(entries.front().effect, "runScript");
  EXPECT_EQ(entries.front().details["source"], kRead);
  EXPECT_TRUE(entries.front().details.contains("result"));
  EXPECT_EQ(entries.back().details["error"], -600);
}

TEST(StandInAudio, ListenersHearTheDefaultOutputSetOrChangedInTheDescriptionFile) {
  ManualDispatcher dispatcher;
  TemporaryFolder folder;
  auto file = folder.path() / "mac.json";
  test_support::writeText(file, twoDevices().dump());
  Journal journal(dispatcher.clock());
  StandInMac mac(journal, file);
  StandInAudioSystem audio(mac, journal);
  int heard = 0;
  audio.listenForDefaultOutput(dispatcher.main(), [&] { ++heard; });

  EXPECT_EQ(audio.setDefaultOutput(40), 0);
  dispatcher.runUntilIdle();
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(audio.setDefaultOutput(99), StandInAudioSystem::kBadObject);
  dispatcher.runUntilIdle();
  EXPECT_EQ(heard, 1);

  // The file names a new default output: noticed at the next audio call.
  JSON changed = twoDevices();
  changed["name"] = "edited";
  test_support::writeText(file, changed.dump() + " ");
  EXPECT_EQ(audio.defaultOutput().value, 41u);
  dispatcher.runUntilIdle();
  EXPECT_EQ(heard, 2);
  // A reread that leaves the default output as it was tells nobody.
  changed["name"] = "edited again";
  test_support::writeText(file, changed.dump() + "  ");
  audio.devices();
  dispatcher.runUntilIdle();
  EXPECT_EQ(heard, 2);
}

TEST(StandInAudio, AStartedAggregateRunsCyclesOnItsOwnThreadUntilStopReturns) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, twoDevices());
  auto aggregate = mac.audio.createAggregateDevice({{"master", "u"}});
  ASSERT_TRUE(aggregate.value);
  std::atomic<int> calls{0};
  std::atomic<size_t> outputs{0};
  auto proc = mac.audio.createIOProc(*aggregate.value, [&](std::span<const AudioBuffer> in, std::span<AudioBuffer> out) {
    outputs = out.size();
    EXPECT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].channels, 2u);
    EXPECT_EQ(in[0].bytes, 512u * 2 * 4);
    ++calls;
  });
  ASSERT_TRUE(proc.value);
  ASSERT_EQ(mac.audio.start(*aggregate.value, *proc.value), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (mac.audio.cycles(*aggregate.value) < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(mac.audio.stop(*aggregate.value, *proc.value), 0);
  int after = calls;
  EXPECT_GE(after, 2);
  EXPECT_EQ(outputs, 2u) << "one stereo buffer per output stream of the master device";
  EXPECT_EQ(static_cast<uint64_t>(after), mac.audio.cycles(*aggregate.value));
  EXPECT_EQ(calls, after);

  // A test runs one cycle itself with its own buffers.
  std::vector<float> samples(512 * 2);
  std::vector<AudioBuffer> buffers{{2, 512 * 2 * 4, samples.data()}};
  EXPECT_TRUE(mac.audio.runCycle(*aggregate.value, buffers, buffers));
  EXPECT_EQ(calls, after + 1);
  EXPECT_THAT(mac.effects("audio"), ElementsAre("createAggregate", "createIOProc", "start", "stop"));
}

// The Mac `make run` shows: set up, with speakers and headphones of their own volume, a microphone
// and the display's speakers without one.
TEST(StandInAudio, TheBuiltInMacIsSetUpAndHasItsSoundDevices) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, StandInMac::defaultDescription());
  EXPECT_TRUE(mac.accessibility.isTrusted());
  EXPECT_EQ(mac.privacy.audioCaptureAccess(), Privacy::kGranted);
  EXPECT_EQ(mac.appleEvents.permissionToAutomate("com.apple.loginwindow", "aevt", "rest"), AppleEvents::kPermitted);
  EXPECT_EQ(mac.audio.defaultOutput().value, 41u);
  EXPECT_THAT(*mac.audio.devices().value, ElementsAre(41, 42, 43, 44));
  EXPECT_EQ(mac.audio.outputStreamCount(43).value, 0u);
  EXPECT_TRUE(mac.audio.isVolumeSettable(42, 0).value);
  EXPECT_FALSE(mac.audio.isVolumeSettable(44, 0).value);
  auto reading = std::get<ScriptDescriptor>(mac.appleEvents.runScript(kRead, std::nullopt));
  EXPECT_EQ(reading.items.at(0), ScriptDescriptor::integer(50));
}

TEST(StandInPrivacyAndVersion, AnswerFromTheDescription) {
  ManualDispatcher dispatcher;
  const std::pair<JSON, int> answers[] = {{"granted", 0}, {"denied", 1}, {"undetermined", 2}, {"missing", 2}, {JSON(), 2}};
  for (const auto& [word, answer] : answers) {
    testing::TestMac mac(dispatcher, {{"privacy", {{"audioCapture", word}}}});
    EXPECT_EQ(mac.privacy.audioCaptureAccess(), answer) << word;
  }
  struct Version {
    JSON text;
    std::optional<std::pair<int, int>> parsed;
  };
  const Version versions[] = {{"14.2", {{14, 2}}}, {"14.2.1", {{14, 2}}}, {"15", {{15, 0}}}, {"14.", std::nullopt},
                              {"14.x", std::nullopt}, {14.2, std::nullopt}, {JSON(), std::nullopt}};
  for (const auto& [text, parsed] : versions) {
    testing::TestMac mac(dispatcher, {{"systemVersion", text}});
    auto version = mac.systemVersion.version();
    ASSERT_EQ(version.has_value(), parsed.has_value()) << text;
    if (version) {
      EXPECT_EQ(std::make_pair(version->major, version->minor), *parsed) << text;
    }
  }
  EXPECT_TRUE((OSVersion{14, 2}).isAtLeast(14, 2));
  EXPECT_FALSE((OSVersion{14, 1, 9}).isAtLeast(14, 2));
  EXPECT_TRUE((OSVersion{15, 0}).isAtLeast(14, 2));
}

}  // namespace
}  // namespace zidaz
