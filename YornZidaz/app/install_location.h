#pragma once

// Where the running copy lives, judged by its path alone.

#include <string>
#include <string_view>

namespace zidaz {

// "move" for an app bundle that runs from a place that does not stay put (a
// translocated copy, a mounted disk image, the Downloads folder or the
// Desktop), else "fine"; a path that is not an app bundle (a bare executable)
// is always "fine". Plain, case-sensitive text tests on `bundlePath` and `home`.
std::string checkInstallLocation(std::string_view bundlePath, std::string_view home);

}  // namespace zidaz
