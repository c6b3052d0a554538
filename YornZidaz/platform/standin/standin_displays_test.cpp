#include "platform/standin/standin_displays.h"

#include "base/dispatch.h"
#include "base/encoding.h"
#include "platform/standin/journal.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace zidaz {
namespace {

class StandInDisplaysTest : public ::testing::Test {
 protected:
  ManualClock clock;
  Journal journal{clock, {.keepEntries = true}};

  JSON described(JSON list, JSON extra = JSON::object()) {
    JSON section = {{"list", std::move(list)}};
    section.update(extra);
    return {{"displays", section}};
  }
  static JSON display(int id, double x, double y, JSON extra = JSON::object()) {
    JSON object = {{"id", id}, {"frame", {{"x", x}, {"y", y}, {"width", 1920}, {"height", 1080}}}};
    object.update(extra);
    return object;
  }
  static std::string hex(std::span<const uint8_t> bytes) {
    return hexString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::vector<JSON> details(const std::string& service) const {
    std::vector<JSON> out;
    for (const auto& entry : journal.entries(service)) out.push_back(entry.details);
    return out;
  }
};

TEST_F(StandInDisplaysTest, TheBuiltInMacHasALaptopDisplayAndAMonitorOnItsRight) {
  StandInMac mac(journal, std::nullopt);
  StandInDisplaySystem displays(mac, journal);
  StandInBacklight backlight(mac, journal);
  EXPECT_EQ(displays.onlineDisplays(), (std::vector<DisplayID>{1, 2}));
  EXPECT_EQ(displays.mainDisplay(), 1u);
  EXPECT_TRUE(displays.isBuiltin(1));
  EXPECT_FALSE(displays.isBuiltin(2));
  DisplayRect external = displays.bounds(2);
  EXPECT_EQ(external.x, 1512);
  EXPECT_EQ(external.width, 2560);
  EXPECT_EQ(external.height, 1440);
  EXPECT_EQ(displays.bounds(1).height, 982);
  EXPECT_TRUE(backlight.canRead());
  EXPECT_FLOAT_EQ(backlight.brightness(1).brightness, 0.75f);
  EXPECT_NE(backlight.brightness(2).status, 0);
}

TEST_F(StandInDisplaysTest, MainDisplayScreensAndMirrorSets) {
  StandInMac mac = StandInMac::fromDescription(
      journal, described({display(5, 1920, 0, {{"name", "Side"}}), display(4, 0, 0, {{"builtin", true}}),
                          display(6, 0, 0, {{"mirrorOf", 4}}), display(7, 0, 1080, {{"mirrorOf", 99}}),
                          {{"id", "bad"}}}));
  StandInDisplaySystem displays(mac, journal);
  EXPECT_EQ(displays.onlineDisplays(), (std::vector<DisplayID>{5, 4, 6, 7}));
  EXPECT_EQ(displays.mainDisplay(), 4u);
  EXPECT_TRUE(displays.isInMirrorSet(4));
  EXPECT_TRUE(displays.isInMirrorSet(6));
  EXPECT_FALSE(displays.isInMirrorSet(5));
  // A mirror of a display that is not online is no mirror set.
  EXPECT_FALSE(displays.isInMirrorSet(7));
  auto screens = displays.screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].number, 5u);
  EXPECT_EQ(screens[0].localizedName, "Side");
}

TEST_F(StandInDisplaysTest, AConfigurationChangesTheModelOnlyWhenItCompletes) {
  StandInMac mac = StandInMac::fromDescription(journal, described({display(1, 0, 0), display(2, 1920, 0)}));
  StandInDisplaySystem displays(mac, journal);
  {
    auto began = displays.beginConfiguration();
    ASSERT_EQ(began.status, 0);
    EXPECT_EQ(began.configuration->configureOrigin(2, 0, -1080), 0);
    EXPECT_NE(began.configuration->configureOrigin(9, 0, 0), 0);
    EXPECT_EQ(displays.bounds(2).y, 0) << "nothing changes before the completion";
    // Dropped without completing: cancelled.
  }
  EXPECT_EQ(displays.bounds(2).x, 1920);
  auto began = displays.beginConfiguration();
  began.configuration->configureOrigin(2, 0, -1080);
  began.configuration->configureMirror(2, 1);
  EXPECT_EQ(began.configuration->complete(DisplayConfiguration::kPermanently), 0);
  EXPECT_EQ(displays.bounds(2).x, 0);
  EXPECT_EQ(displays.bounds(2).y, -1080);
  EXPECT_TRUE(displays.isInMirrorSet(1));
  auto undo = displays.beginConfiguration();
  undo.configuration->configureMirror(2, 0);
  undo.configuration->complete(DisplayConfiguration::kPermanently);
  EXPECT_FALSE(displays.isInMirrorSet(1));
  EXPECT_EQ(details("displays").back(), (JSON{{"option", 2}, {"status", 0}}));

  // A failing completion or begin, as the description chooses.
  mac.change([](JSON& model) { model["displays"]["configuration"] = {{"complete", 1000}}; });
  auto failing = displays.beginConfiguration();
  failing.configuration->configureOrigin(2, 5, 5);
  EXPECT_EQ(failing.configuration->complete(2), 1000);
  EXPECT_EQ(displays.bounds(2).x, 0);
  mac.change([](JSON& model) { model["displays"]["configuration"] = {{"begin", 1001}}; });
  auto refused = displays.beginConfiguration();
  EXPECT_EQ(refused.status, 1001);
  EXPECT_FALSE(refused.configuration);
}

TEST_F(StandInDisplaysTest, TransferFormulasBacklightAndTheirJournal) {
  StandInMac mac = StandInMac::fromDescription(
      journal, described({display(1, 0, 0, {{"builtin", true}, {"backlight", 0.5}}),
                          display(2, 1920, 0, {{"gammaFails", true}}), display(3, -1920, 0)}));
  StandInDisplaySystem displays(mac, journal);
  StandInBacklight backlight(mac, journal);
  EXPECT_EQ(displays.setTransferFormula(3, 0, 0.5f, 1), 0);
  EXPECT_NE(displays.setTransferFormula(2, 0, 0.5f, 1), 0);
  EXPECT_EQ(mac.section("displays")["list"][2]["transfer"], (JSON{{"min", 0.0}, {"max", 0.5}, {"gamma", 1.0}}));
  displays.restoreColorSync();
  EXPECT_FALSE(mac.section("displays")["list"][2].contains("transfer"));
  EXPECT_EQ(backlight.setBrightness(1, 1.0f), 0);
  EXPECT_FLOAT_EQ(backlight.brightness(1).brightness, 1.0f);
  EXPECT_NE(backlight.setBrightness(3, 1.0f), 0);
  auto effects = details("displays");
  ASSERT_EQ(effects.size(), 5u);
  EXPECT_EQ(effects[0], (JSON{{"display", 3}, {"min", 0.0}, {"max", 0.5}, {"gamma", 1.0}, {"status", 0}}));
  EXPECT_EQ(effects[1]["status"], 1000);
  EXPECT_EQ(effects[3], (JSON{{"display", 1}, {"brightness", 1.0}, {"status", 0}}));

  mac.change([](JSON& model) { model["displays"]["displayServices"] = false; });
  EXPECT_FALSE(backlight.canRead());
  EXPECT_FALSE(backlight.canSet());
}

// A Mac with one DDC/CI monitor (display 2) beside a built-in display and a monitor without DDC/CI.
struct DescribedMonitor {
  DescribedMonitor(Journal& journal, const Clock& clock, JSON description)
      : mac(StandInMac::fromDescription(journal, std::move(description))), i2c(mac, journal, clock) {}
  StandInMac mac;
  StandInDisplayI2C i2c;
};

class StandInMonitorTest : public StandInDisplaysTest {
 protected:
  void describe(JSON ddc) {
    described_ = std::make_unique<DescribedMonitor>(
        journal, clock,
        described({display(1, 0, 0, {{"builtin", true}}), display(2, 1920, 0, {{"ddc", std::move(ddc)}}),
                   display(3, 3840, 0)}));
    mac_ = &described_->mac;
    i2c_ = &described_->i2c;
  }
  std::shared_ptr<AVService> service() {
    for (const auto& entry : i2c_->registryEntries())
      if (entry.display == 2) return i2c_->makeService(entry);
    return nullptr;
  }
  // A Get VCP request, the wait, and the 12 bytes read.
  std::string exchange(AVService& monitor, double wait = 0.05) {
    const std::array<uint8_t, 4> request = {0x82, 0x01, 0x10, 0xAC};
    EXPECT_EQ(monitor.writeI2C(0x37, 0x51, request), 0);
    clock.advance(wait);
    std::array<uint8_t, 12> reply{};
    monitor.readI2C(0x37, 0x51, reply);
    clock.advance(0.04);
    return hex(reply);
  }

  std::unique_ptr<DescribedMonitor> described_;
  StandInMac* mac_ = nullptr;
  StandInDisplayI2C* i2c_ = nullptr;
};

TEST_F(StandInMonitorTest, RegistryHasOneExternalEntryPerDDCMonitor) {
  describe({{"max", 100}, {"value", 40}});
  auto entries = i2c_->registryEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].location, "Embedded");
  EXPECT_EQ(entries[1].location, "External");
  EXPECT_EQ(entries[1].registryName, "DCPAVServiceProxy");
  EXPECT_EQ(entries[1].display, 2u);
  EXPECT_FALSE(i2c_->makeService(entries[0]));
}

TEST_F(StandInMonitorTest, AnswersGetVCPWithTheReplyOrTheChosenFault) {
  struct Case {
    const char* reply;
    const char* bytes;
  };
  // 6e 88 02 00 10 00 | max | value | checksum over 0x50 and the bytes before it | 00
  const Case cases[] = {
      {"good", "6e880200100000640028e800"},
      {"badOpcode", "6e880300100000640028e900"},
      {"badResult", "6e880201100000640028e900"},
      {"wrongFeature", "6e880200110000640028e900"},
      {"zeroMax", "6e8802001000000000288c00"},
      {"overMax", "6e880200100000640065a500"},
  };
  for (const auto& c : cases) {
    describe({{"max", 100}, {"value", 40}, {"reply", c.reply}});
    std::string expected = c.bytes;
    std::erase(expected, ' ');
    EXPECT_EQ(exchange(*service()), expected) << c.reply;
  }
  describe({{"max", 100}, {"value", 40}, {"reply", "silent"}});
  auto monitor = service();
  exchange(*monitor);
  EXPECT_EQ(details("displayI2C").back()["status"], StandInDisplayI2C::kIOError);
}

TEST_F(StandInMonitorTest, ABusyMonitorGivesTheNullMessageAndDropsCrowdedMessages) {
  describe({{"max", 255}, {"value", 0}});
  auto monitor = service();
  EXPECT_EQ(exchange(*monitor, 0.049), "6e80be000000000000000000") << "read sooner than 50 ms";
  EXPECT_EQ(exchange(*monitor, 0.05).substr(12, 8), "00ff0000");

  const std::array<uint8_t, 6> half = {0x84, 0x03, 0x10, 0x00, 0x80, 0x28};
  EXPECT_EQ(monitor->writeI2C(0x37, 0x51, half), 0);
  EXPECT_EQ(mac_->section("displays")["list"][1]["ddc"]["value"], 128);
  // A second message 20 ms later is lost; one 30 ms after the last taken is taken.
  const std::array<uint8_t, 6> full = {0x84, 0x03, 0x10, 0x00, 0xFF, 0x57};
  clock.advance(0.02);
  monitor->writeI2C(0x37, 0x51, full);
  EXPECT_EQ(mac_->section("displays")["list"][1]["ddc"]["value"], 128);
  clock.advance(0.03);
  monitor->writeI2C(0x37, 0x51, full);
  EXPECT_EQ(mac_->section("displays")["list"][1]["ddc"]["value"], 255);

  // Only well-formed messages at 0x37/0x51 are taken.
  clock.advance(0.03);
  const std::array<uint8_t, 6> badChecksum = {0x84, 0x03, 0x10, 0x00, 0x01, 0x00};
  monitor->writeI2C(0x37, 0x51, badChecksum);
  clock.advance(0.03);
  const std::array<uint8_t, 6> badLength = {0x85, 0x03, 0x10, 0x00, 0x01, 0xA8};
  monitor->writeI2C(0x37, 0x51, badLength);
  clock.advance(0.03);
  monitor->writeI2C(0x37, 0x50, std::array<uint8_t, 6>{0x84, 0x03, 0x10, 0x00, 0x01, 0xA9});
  EXPECT_EQ(monitor->writeI2C(0x38, 0x51, std::array<uint8_t, 6>{0x84, 0x03, 0x10, 0x00, 0x01, 0xA9}),
            StandInDisplayI2C::kNoDevice);
  EXPECT_EQ(mac_->section("displays")["list"][1]["ddc"]["value"], 255);

  auto writes = details("displayI2C");
  EXPECT_EQ(writes[4], (JSON{{"display", 2}, {"chip", 0x37}, {"address", 0x51}, {"bytes", "840310008028"}, {"status", 0}}));

  mac_->change([](JSON& model) { model["displays"]["list"][1]["ddc"]["writeFails"] = true; });
  clock.advance(0.03);
  EXPECT_EQ(monitor->writeI2C(0x37, 0x51, half), StandInDisplayI2C::kIOError);
}

}  // namespace
}  // namespace zidaz
