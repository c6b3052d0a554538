#pragma once

#include "base/result.h"

#include <filesystem>
#include <string>

namespace zidaz {

// The Mac's Trash: the folder .Trash of the home folder. A move is one rename,
// so nothing is copied and a link moves as the link; an entry the Trash
// already holds is never replaced, the moved one gets a fresh name instead
// ("a.txt", then "a 2.txt", "a 3.txt"). An entry on another file system than
// the Trash is refused. Any thread may move; each move blocks while it runs.
class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the entry `name` of the open folder `parentFD` into the Trash; `path` is the
  // entry's whole path, for the record. Gives the name it has in the Trash, or why not.
  virtual Result<std::string> move(int parentFD, const std::string& name, const std::filesystem::path& path) = 0;
};

}  // namespace zidaz
