#pragma once

// The one way the disk tools move anything: into the Mac's Trash, and only
// what was chosen. A path is refused unless it lies below the home folder (or
// below the path map's root, when the Mac's system folders are mapped), with
// no symbolic link among its components below that folder, and outside every
// protected folder. The folders on the way are opened one by one without
// following a link, and the move is made relative to the last of them, so a
// folder swapped for a link meanwhile does not lead the move elsewhere. Blocks.

#include "base/result.h"
#include "cleanup/disk_access.h"
#include "platform/platform.h"

#include <string>
#include <string_view>

namespace zidaz {

// Gives the name the entry has in the Trash, or why it was not moved.
Result<std::string> moveToTrash(Platform& platform, const DiskAccess& access, std::string_view path);

}  // namespace zidaz
