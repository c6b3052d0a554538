#pragma once

#include <string_view>

// Fixed ASCII labels shared with the companion app. Changing any of them breaks
// every pairing and every sealed message between the two.
namespace zidaz::labels {

// Hashed before both public keys to make the six-digit comparison code (19 bytes).
inline constexpr std::string_view kComparisonCode = "yorn-zidaz-pair-sas";
// HKDF info of the key that seals the pairing details (14 bytes).
inline constexpr std::string_view kPairingDetailsInfo = "yorn-pair-seal";
// HKDF info of the body key derived from the pairing key (12 bytes).
inline constexpr std::string_view kBodyKeyInfo = "yorn-body-v1";

static_assert(kComparisonCode.size() == 19 && kPairingDetailsInfo.size() == 14 && kBodyKeyInfo.size() == 12);

}  // namespace zidaz::labels
