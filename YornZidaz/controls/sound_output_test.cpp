#include "controls/sound_output.h"

#include "platform/testing/test_mac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zidaz {
namespace {

using ::testing::ElementsAre;

// Answers the volume script with a result the test sets.
class FixedScripts final : public AppleEvents {
 public:
  ScriptOutcome outcome = ScriptDescriptor::missing();
  std::vector<std::string> sources;
  int permissionToAutomate(const std::string&, const std::string&, const std::string&) override { return 0; }
  int askToAutomate(const std::string&, const std::string&, const std::string&) override { return 0; }
  bool send(const std::string&, const std::string&, const std::string&, double) override { return true; }
  ScriptOutcome runScript(const std::string& source, std::optional<double>) override {
    sources.push_back(source);
    return outcome;
  }
};

TEST(SoundOutput, TheVolumeReadingTakesIntegersAndDoublesAndFallsBackWithoutAnswer) {
  using D = ScriptDescriptor;
  struct Case {
    const char* name;
    ScriptOutcome outcome;
    std::optional<int> volume;
    bool muted;
  };
  const Case cases[] = {
      {"long and muted", D::list({D::integer(35), D::boolean(true)}), 35, true},
      {"double", D::list({D::real(62.6), D::boolean(false)}), 63, false},
      {"no volume control", D::list({D::missing(), D::boolean(true)}), std::nullopt, true},
      {"text", D::list({D::text("50"), D::boolean(false)}), std::nullopt, false},
      {"one item", D::list({D::integer(35)}), std::nullopt, false},
      {"not a list", D::integer(35), std::nullopt, false},
      {"script error", -1728, std::nullopt, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FixedScripts scripts;
    scripts.outcome = test.outcome;
    VolumeReading reading = readOutputVolume(scripts);
    EXPECT_EQ(reading.volume, test.volume);
    EXPECT_EQ(reading.muted, test.muted);
    EXPECT_THAT(scripts.sources,
                ElementsAre("set s to get volume settings\nreturn {output volume of s, output muted of s}"));
  }
}

TEST(SoundOutput, SettingTheVolumeClampsAndWritesTheStandardAdditionsText) {
  FixedScripts scripts;
  setOutputVolume(scripts, 150);
  setOutputVolume(scripts, -5);
  setOutputVolume(scripts, 42);
  setOutputMuted(scripts, true);
  setOutputMuted(scripts, false);
  EXPECT_THAT(scripts.sources, ElementsAre("set volume output volume 100", "set volume output volume 0",
                                           "set volume output volume 42", "set volume output muted true",
                                           "set volume output muted false"));
}

JSON devices(int count, const std::function<void(JSON&, int)>& edit = {}) {
  JSON list = JSON::array();
  for (int index = 0; index < count; ++index) {
    JSON device = {{"id", 100 + index}, {"name", "Out " + std::to_string(index)}, {"outputs", 1}};
    if (edit) edit(device, index);
    list.push_back(device);
  }
  return list;
}

TEST(SoundOutput, TheOutputListHoldsAtMostTheFirstTenNamedOutputDevices) {
  ManualDispatcher dispatcher;
  {
    testing::TestMac mac(dispatcher, {{"audio", {{"devices", devices(12)}, {"defaultOutput", 103}}}});
    JSON outputs = outputDevices(mac.audio);
    ASSERT_EQ(outputs.size(), 10u);
    EXPECT_EQ(outputs[3], JSON({{"id", 103}, {"name", "Out 3"}, {"current", true}}));
    EXPECT_EQ(outputs[0]["current"], false);
    EXPECT_EQ(outputs[9]["name"], "Out 9");
  }
  {
    // An empty name and a missing one among the first ten leave eight: no eleventh takes their place.
    testing::TestMac mac(dispatcher, {{"audio", {{"devices", devices(12, [](JSON& d, int i) {
                                                    if (i == 2) d["name"] = "";
                                                    if (i == 5) d.erase("name");
                                                  })}}}});
    EXPECT_EQ(outputDevices(mac.audio).size(), 8u);
  }
  {
    // Input-only devices are never listed, nor counted among the ten.
    testing::TestMac mac(dispatcher, {{"audio", {{"devices", devices(12, [](JSON& d, int i) {
                                                    if (i < 2) d["outputs"] = 0;
                                                  })}}}});
    JSON outputs = outputDevices(mac.audio);
    ASSERT_EQ(outputs.size(), 10u);
    EXPECT_EQ(outputs[0]["name"], "Out 2");
    EXPECT_EQ(outputs[9]["name"], "Out 11");
  }
}

TEST(SoundOutput, ChoosingAnOutputSetsBothOutputsAndRefusesWhatIsNoOutput) {
  ManualDispatcher dispatcher;
  JSON audio = {{"devices", devices(3, [](JSON& d, int i) {
                  if (i == 1) d["outputs"] = 0;
                })},
                {"defaultOutput", 100},
                {"systemOutput", 100}};
  testing::TestMac mac(dispatcher, {{"audio", audio}});
  EXPECT_FALSE(setDefaultOutput(mac.audio, 101));  // input only
  EXPECT_FALSE(setDefaultOutput(mac.audio, 7));    // not there
  EXPECT_TRUE(mac.effects("audio").empty());
  EXPECT_EQ(mac.mac.section("audio")["defaultOutput"], 100);

  EXPECT_TRUE(setDefaultOutput(mac.audio, 102));
  EXPECT_EQ(mac.mac.section("audio")["defaultOutput"], 102);
  EXPECT_EQ(mac.mac.section("audio")["systemOutput"], 102);

  // The system output failing after the default output moved still counts as done.
  mac.mac.change([](JSON& model) { model["audio"]["failures"] = {{"systemOutput", -50}}; });
  EXPECT_TRUE(setDefaultOutput(mac.audio, 100));
  EXPECT_EQ(mac.mac.section("audio")["defaultOutput"], 100);
  EXPECT_EQ(mac.mac.section("audio")["systemOutput"], 102);

  mac.mac.change([](JSON& model) { model["audio"]["failures"] = {{"defaultOutput", -50}}; });
  EXPECT_FALSE(setDefaultOutput(mac.audio, 102));
  EXPECT_EQ(mac.mac.section("audio")["defaultOutput"], 100);
}

TEST(SoundOutput, OwnVolumeIsASettableVolumeOnTheFirstOrSecondElement) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher, {{"audio",
                                     {{"devices",
                                       {{{"id", 1}, {"outputs", 1}, {"volume", 20}},
                                        {{"id", 2}, {"outputs", 1}, {"volume", 20}, {"volumeElement", 1}},
                                        {{"id", 3}, {"outputs", 1}, {"volume", 20}, {"volumeElement", 2}},
                                        {{"id", 4}, {"outputs", 1}}}}}}});
  EXPECT_TRUE(hasOwnVolume(mac.audio, 1));
  EXPECT_TRUE(hasOwnVolume(mac.audio, 2));
  EXPECT_FALSE(hasOwnVolume(mac.audio, 3));
  EXPECT_FALSE(hasOwnVolume(mac.audio, 4));
  EXPECT_FALSE(hasOwnVolume(mac.audio, 5));
}

TEST(SoundOutput, AMediaKeyIsOneDownAndOneUpSystemDefinedEvent) {
  ManualDispatcher dispatcher;
  testing::TestMac mac(dispatcher);
  postMediaKey(mac.inputEvents, MediaKey::next);
  auto entries = mac.journal.entries("inputEvents");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].details, JSON({{"subtype", 8}, {"flags", 0xa00}, {"data1", 0x110a00}, {"data2", -1}}));
  EXPECT_EQ(entries[1].details, JSON({{"subtype", 8}, {"flags", 0xb00}, {"data1", 0x110b00}, {"data2", -1}}));
}

}  // namespace
}  // namespace zidaz
