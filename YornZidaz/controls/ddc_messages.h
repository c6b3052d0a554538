#pragma once

// The DDC/CI messages of the VESA MCCS brightness control: Get VCP Feature and
// its reply, Set VCP Feature. Pure code: the bytes, nothing sent.

#include <array>
#include <cstdint>
#include <span>

namespace zidaz::ddc {

// Every transfer goes to this chip and data address.
constexpr uint8_t kChip = 0x37;
constexpr uint8_t kDataAddress = 0x51;
constexpr uint8_t kBrightness = 0x10;
constexpr size_t kReplySize = 12;

// The 4-byte Get VCP Feature request.
std::array<uint8_t, 4> getVCPRequest(uint8_t feature);
// The 6-byte Set VCP Feature message.
std::array<uint8_t, 6> setVCPMessage(uint8_t feature, uint16_t value);

struct VCPReading {
  uint16_t current = 0;
  uint16_t maximum = 0;
};

// What a Get VCP Feature reply says. A reply that is not the answer to the
// request (opcode, result code, feature) is worth another try after a pause;
// one whose values make no sense (a maximum of 0, a value above it) is worth
// another try at once.
struct CheckedReply {
  enum class Fault { none, notTheAnswer, badValues };
  Fault fault = Fault::none;
  VCPReading reading;  // only when fault is none
};
CheckedReply checkGetVCPReply(std::span<const uint8_t, kReplySize> reply, uint8_t feature);

}  // namespace zidaz::ddc
