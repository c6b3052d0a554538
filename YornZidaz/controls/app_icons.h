#pragma once

// Application icons as small PNG pictures for the paired device. Drawing
// happens on the calling queue (main) and keeps nothing between calls.

#include "base/encoding.h"
#include "platform/image.h"
#include "platform/workspace.h"

#include <optional>
#include <string>

namespace zidaz {

// The side of the square icon picture, in pixels.
inline constexpr int kIconSide = 128;

// The image stretched to fill a 128 x 128 bitmap (whatever its own proportions), as an 8-bit
// RGBA PNG; none when the image draws nothing or the bitmap or PNG cannot be made.
std::optional<Bytes> iconPNG(const Image& image);
// The icon of the application with this bundle identifier, from its bundle on disk; none when the
// workspace knows no such application.
std::optional<Bytes> appIconPNG(const Workspace& workspace, const std::string& bundleID);
// The path of a file URL: "file:///Applications/Music.app/" gives "/Applications/Music.app",
// with percent escapes decoded; none for a URL of another scheme or a broken escape.
std::optional<std::string> filePathOfURL(const std::string& url);

}  // namespace zidaz
