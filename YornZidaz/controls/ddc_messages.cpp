#include "controls/ddc_messages.h"

namespace zidaz::ddc {

// The checksum is the exclusive-or of the destination (0x6E), the source (0x51)
// and every message byte before it; the fixed bytes fold into one constant per
// message: 0x6E ^ 0x51 ^ 0x82 ^ 0x01 = 0xBC, 0x6E ^ 0x51 ^ 0x84 ^ 0x03 = 0xB8.
std::array<uint8_t, 4> getVCPRequest(uint8_t feature) {
  return {0x82, 0x01, feature, static_cast<uint8_t>(feature ^ 0xBC)};
}

std::array<uint8_t, 6> setVCPMessage(uint8_t feature, uint16_t value) {
  const auto high = static_cast<uint8_t>(value >> 8);
  const auto low = static_cast<uint8_t>(value & 0xFF);
  return {0x84, 0x03, feature, high, low, static_cast<uint8_t>(feature ^ high ^ low ^ 0xB8)};
}

CheckedReply checkGetVCPReply(std::span<const uint8_t, kReplySize> reply, uint8_t feature) {
  constexpr uint8_t kVCPFeatureReply = 0x02;
  if (reply[2] != kVCPFeatureReply || reply[3] != 0x00 || reply[4] != feature)
    return {CheckedReply::Fault::notTheAnswer, {}};
  VCPReading reading{static_cast<uint16_t>((reply[8] << 8) | reply[9]),
                     static_cast<uint16_t>((reply[6] << 8) | reply[7])};
  if (reading.maximum == 0 || reading.current > reading.maximum) return {CheckedReply::Fault::badValues, {}};
  return {CheckedReply::Fault::none, reading};
}

}  // namespace zidaz::ddc
