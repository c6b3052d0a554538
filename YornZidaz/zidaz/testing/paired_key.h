#pragma once

#include <string>

namespace zidaz {

// The key of the device the agent's tests pair: the 32 bytes 0 to 31, in base64.
inline const std::string kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

}  // namespace zidaz
