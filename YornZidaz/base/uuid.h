#pragma once

#include <string>

namespace zidaz {

// A random (version 4) UUID in its canonical upper-case text form (36 characters).
std::string makeUUID();

}  // namespace zidaz
