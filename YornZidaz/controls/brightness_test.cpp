#include "controls/brightness.h"

#include "controls/display_list.h"
#include "controls/testing/display_mac.h"

#include <gtest/gtest.h>

#include <map>

namespace zidaz {
namespace {

JSON display(int id, double x, JSON extra = JSON::object()) {
  JSON object = {{"id", id}, {"frame", {{"x", x}, {"y", 0}, {"width", 1920}, {"height", 1080}}}};
  object.update(extra);
  return object;
}

JSON ddc(int maximum, int value, const char* reply = "good") {
  return {{"ddc", {{"max", maximum}, {"value", value}, {"reply", reply}}}};
}

class BrightnessTest : public testing::DisplayMacTest {
 protected:
  void TearDown() override {
    if (mac) expectAPatientHost();
  }
  DisplayBrightness::Reading reading(DisplayID display) {
    return brightness->reading(display, mac->platform.displays.onlineDisplays());
  }
  std::vector<Journal::Entry> i2c(DisplayID display) {
    std::vector<Journal::Entry> out;
    for (auto& entry : mac->journal.entries("displayI2C"))
      if (entry.details["display"] == display) out.push_back(entry);
    return out;
  }
  std::vector<JSON> formulas() {
    std::vector<JSON> out;
    for (auto& entry : mac->journal.entries("displays"))
      if (entry.effect == "transferFormula") out.push_back(entry.details);
    return out;
  }
  int ddcValue(int index) { return mac->mac.section("displays")["list"][index]["ddc"]["value"].get<int>(); }

  // No read sooner than 50 ms after its request and no message sooner than 30 ms after the last one:
  // the host never meets a busy monitor.
  void expectAPatientHost() {
    std::map<int, double> lastWrite;
    for (const auto& entry : mac->journal.entries("displayI2C")) {
      const int id = entry.details["display"].get<int>();
      auto last = lastWrite.find(id);
      if (entry.effect == "read") {
        ASSERT_NE(last, lastWrite.end());
        EXPECT_GE(entry.time - last->second, 0.05 - 1e-6) << "an early read of display " << id;
      } else {
        if (last != lastWrite.end()) {
          EXPECT_GE(entry.time - last->second, 0.03 - 1e-6) << "a crowded message";
        }
        lastWrite[id] = entry.time;
      }
    }
  }
};

TEST_F(BrightnessTest, ADDCMonitorIsReadOnceThenWrittenTwice) {
  describe({display(1, 0), display(2, 1920, ddc(255, 0))});
  ASSERT_TRUE(brightness->setBrightness(2, 50));
  auto sent = i2c(2);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].details["bytes"], "820110ac");
  EXPECT_EQ(sent[1].effect, "read");
  for (int copy : {2, 3}) {
    EXPECT_EQ(sent[copy].effect, "write");
    EXPECT_EQ(sent[copy].details["bytes"], "840310008028");
  }
  EXPECT_NEAR(sent[3].time - sent[2].time, 0.03, 1e-6);
  EXPECT_EQ(ddcValue(1), 128);
  // The write left its value in the cache: no exchange for the reading.
  auto read = reading(2);
  EXPECT_EQ(read.percent, 50);
  EXPECT_EQ(read.kind, "backlight");
  EXPECT_EQ(i2c(2).size(), 4u);
  EXPECT_TRUE(mac->effects("displays").empty()) << "no dimming for a monitor that answers";
}

TEST_F(BrightnessTest, ReadingsKeepFifteenSecondsAndPauseSixtyAfterAFailure) {
  describe({display(1, 0), display(2, 1920, ddc(100, 40))});
  EXPECT_EQ(reading(2).percent, 40);
  dispatcher.advance(14);
  EXPECT_EQ(reading(2).percent, 40);
  EXPECT_EQ(i2c(2).size(), 2u) << "one exchange within 15 s";
  dispatcher.advance(1.5);
  mac->mac.change([](JSON& model) { model["displays"]["list"][1]["ddc"]["reply"] = "silent"; });
  // The failed reading keeps the older one.
  auto stale = reading(2);
  EXPECT_EQ(stale.percent, 40);
  EXPECT_EQ(stale.kind, "backlight");
  EXPECT_EQ(i2c(2).size(), 8u) << "three tries";
  dispatcher.advance(59);
  reading(2);
  EXPECT_EQ(i2c(2).size(), 8u) << "no exchange within 60 s of a failure";
  dispatcher.advance(1);
  mac->mac.change([](JSON& model) { model["displays"]["list"][1]["ddc"]["reply"] = "good"; });
  mac->mac.change([](JSON& model) { model["displays"]["list"][1]["ddc"]["value"] = 70; });
  EXPECT_EQ(reading(2).percent, 70);
  EXPECT_EQ(i2c(2).size(), 10u);
}

TEST_F(BrightnessTest, EachFaultIsTriedThreeTimesThenTheDisplayIsDimmed) {
  struct Case {
    const char* reply;
    bool writeFails;
    size_t transfers;  // three tries: request and read each, or the request alone when it fails
  };
  const Case cases[] = {{"silent", false, 6},      {"badOpcode", false, 6}, {"badResult", false, 6},
                        {"wrongFeature", false, 6}, {"zeroMax", false, 6},   {"overMax", false, 6},
                        {"good", true, 3}};
  for (const auto& c : cases) {
    JSON monitor = ddc(100, 40, c.reply);
    monitor["ddc"]["writeFails"] = c.writeFails;
    describe({display(1, 0), display(2, 1920, monitor)});
    EXPECT_TRUE(brightness->setBrightness(2, 40)) << c.reply;
    EXPECT_EQ(i2c(2).size(), c.transfers) << c.reply;
    EXPECT_EQ(mac->effects("displays"), (std::vector<std::string>{"restoreColorSync", "transferFormula"})) << c.reply;
    EXPECT_NEAR(formulas().at(0)["max"].get<double>(), 0.12 + 0.88 * 0.4, 1e-6);
    auto read = reading(2);
    EXPECT_EQ(read.percent, 40) << c.reply;
    EXPECT_EQ(read.kind, "dimming") << c.reply;
    EXPECT_EQ(ddcValue(1), 40) << "nothing was written";
    expectAPatientHost();
  }
}

TEST_F(BrightnessTest, DimmingKeepsEveryDimmedDisplayAndRestoresOnlyTheOneSetTo100) {
  describe({display(1, 0), display(2, 1920), display(3, 3840, {{"gammaFails", true}}), display(4, -1920)});
  EXPECT_EQ(reading(2).percent, 100);
  EXPECT_EQ(reading(2).kind, "dimming");
  EXPECT_TRUE(brightness->setBrightness(2, 0));
  EXPECT_EQ(formulas(), (std::vector<JSON>{{{"display", 2}, {"min", 0.0}, {"max", 0.12f}, {"gamma", 1.0}, {"status", 0}}}));
  EXPECT_TRUE(brightness->setBrightness(4, 50));
  mac->journal.clear();
  EXPECT_TRUE(brightness->setBrightness(2, 130));
  // ColorSync first, then every display still dimmed.
  EXPECT_EQ(mac->effects("displays"), (std::vector<std::string>{"restoreColorSync", "transferFormula"}));
  EXPECT_EQ(formulas()[0]["display"], 4);
  EXPECT_NEAR(formulas()[0]["max"].get<double>(), 0.56, 1e-6);
  EXPECT_EQ(brightness->dimmingLevels().at(2), 100);
  EXPECT_EQ(reading(2).percent, 100);
  EXPECT_EQ(reading(4).percent, 50);
  // A formula that fails fails the display asked for only.
  EXPECT_FALSE(brightness->setBrightness(3, 10));
  EXPECT_TRUE(brightness->setBrightness(4, 20));

  mac->journal.clear();
  brightness->reapplyDimming();
  EXPECT_EQ(mac->effects("displays"),
            (std::vector<std::string>{"restoreColorSync", "transferFormula", "transferFormula"}));
  describe({display(1, 0), display(2, 1920)});
  brightness->reapplyDimming();
  brightness->setBrightness(2, 100);
  mac->journal.clear();
  brightness->reapplyDimming();
  EXPECT_TRUE(mac->effects("displays").empty()) << "nothing dimmed";
}

TEST_F(BrightnessTest, BuiltInBacklightClampsAndNeedsDisplayServices) {
  describe({display(1, 0, {{"builtin", true}, {"backlight", 0.5}}), display(2, 1920)});
  EXPECT_TRUE(brightness->setBrightness(1, 150));
  EXPECT_TRUE(brightness->setBrightness(1, -10));
  auto set = mac->journal.entries("displays");
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0].details, (JSON{{"display", 1}, {"brightness", 1.0}, {"status", 0}}));
  EXPECT_EQ(set[1].details["brightness"], 0.0);
  EXPECT_EQ(reading(1).percent, 0);

  describe(JSON::array({display(1, 0, {{"builtin", true}, {"backlight", 0.5}})}), {{"displayServices", false}});
  EXPECT_FALSE(brightness->setBrightness(1, 50));
  EXPECT_FALSE(reading(1).percent);
  EXPECT_FALSE(reading(1).kind);
  EXPECT_TRUE(mac->effects("displays").empty());
}

TEST_F(BrightnessTest, EveryMonitorKeepsItsOwnReadingAndService) {
  describe({display(1, 0), display(2, 1920, ddc(100, 30)), display(3, 3840, ddc(255, 255))});
  EXPECT_EQ(reading(2).percent, 30);
  EXPECT_EQ(reading(3).percent, 100);
  ASSERT_TRUE(brightness->setBrightness(3, 50));
  EXPECT_EQ(ddcValue(2), 128);
  EXPECT_EQ(ddcValue(1), 30) << "the write went to its own monitor";
  EXPECT_EQ(reading(2).percent, 30);
  EXPECT_EQ(reading(3).percent, 50);
  EXPECT_EQ(i2c(2).size(), 2u);

  // The DDC monitor is unplugged and one without DDC/CI takes its place: it is dimmed, and the
  // unplugged one is forgotten.
  mac->mac.change([](JSON& model) { model["displays"]["list"][1] = display(4, 1920); });
  EXPECT_TRUE(brightness->setBrightness(4, 20));
  EXPECT_EQ(reading(4).kind, "dimming");
  EXPECT_EQ(brightness->dimmingLevels().at(4), 20);
  EXPECT_EQ(brightness->external().count(), 2u);
}

TEST_F(BrightnessTest, ADisplayThatIsNotOnlineTakesNothingAndLeavesNoLevel) {
  describe({display(1, 0), display(2, 1920)});
  EXPECT_FALSE(brightness->setBrightness(9, 20));
  EXPECT_TRUE(brightness->dimmingLevels().empty());
  EXPECT_TRUE(mac->journal.entries().empty());
}

}  // namespace
}  // namespace zidaz
