#include "controls/ddc_messages.h"

#include <gtest/gtest.h>

#include <vector>

namespace zidaz::ddc {
namespace {

TEST(DDCMessages, RequestAndSetCarryTheirChecksums) {
  EXPECT_EQ(getVCPRequest(kBrightness), (std::array<uint8_t, 4>{0x82, 0x01, 0x10, 0xAC}));
  // 50 % of 255 is 128: 0x10 ^ 0x00 ^ 0x80 ^ 0xB8 = 0x28.
  EXPECT_EQ(setVCPMessage(kBrightness, 128), (std::array<uint8_t, 6>{0x84, 0x03, 0x10, 0x00, 0x80, 0x28}));
  EXPECT_EQ(setVCPMessage(kBrightness, 0x1234), (std::array<uint8_t, 6>{0x84, 0x03, 0x10, 0x12, 0x34, 0x8E}));
}

TEST(DDCMessages, ReplyChecks) {
  using Fault = CheckedReply::Fault;
  struct Case {
    const char* name;
    std::array<uint8_t, kReplySize> reply;
    Fault fault;
    uint16_t current, maximum;
  };
  const Case cases[] = {
      {"40 of 100", {0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x28, 0xE8, 0x00}, Fault::none, 40, 100},
      {"16-bit values", {0, 0, 0x02, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0xFF, 0, 0}, Fault::none, 255, 256},
      {"at the maximum", {0, 0, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x64, 0, 0}, Fault::none, 100, 100},
      {"null message", {0x6E, 0x80, 0xBE}, Fault::notTheAnswer, 0, 0},
      {"opcode", {0, 0, 0x03, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x28, 0, 0}, Fault::notTheAnswer, 0, 0},
      {"result", {0, 0, 0x02, 0x01, 0x10, 0x00, 0x00, 0x64, 0x00, 0x28, 0, 0}, Fault::notTheAnswer, 0, 0},
      {"feature", {0, 0, 0x02, 0x00, 0x12, 0x00, 0x00, 0x64, 0x00, 0x28, 0, 0}, Fault::notTheAnswer, 0, 0},
      {"maximum 0", {0, 0, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0}, Fault::badValues, 0, 0},
      {"current 120 of 100", {0, 0, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x78, 0, 0}, Fault::badValues, 0, 0},
  };
  for (const auto& c : cases) {
    auto checked = checkGetVCPReply(c.reply, kBrightness);
    EXPECT_EQ(checked.fault, c.fault) << c.name;
    if (c.fault == Fault::none) {
      EXPECT_EQ(checked.reading.current, c.current) << c.name;
      EXPECT_EQ(checked.reading.maximum, c.maximum) << c.name;
    }
  }
}

}  // namespace
}  // namespace zidaz::ddc
