#pragma once

// A walk over a folder tree for the finders that judge each entry: every
// entry is shown to a visitor before what lies inside it, and the visitor
// decides whether a folder is entered. Links are never followed: a link to a
// folder is shown as a link. Folders are opened relative to their parent
// without following a link, so a link swapped in during the walk is not
// followed either. The entries of one folder come in the byte order of their
// names, so one tree is always walked in one order.
//
// A walk blocks its thread and keeps nothing between calls.

#include <functional>
#include <string>

namespace zidaz {

struct TreeEntry {
  int parentFD;             // the open folder the entry lies in
  const char* name;
  const std::string& path;  // the root's path joined with the names on the way
  int depth;                // 1: directly inside the root
  unsigned char type;       // DT_DIR, DT_REG, DT_LNK, ... (never DT_UNKNOWN: such an entry's status is read)
};

enum class TreeStep { descend, skip, stop };

// Walks the folder at `root` (a final link followed, as open does); false when it cannot be opened.
// A visitor's `descend` counts only for a folder.
bool walkTree(const std::string& root, const std::function<TreeStep(const TreeEntry&)>& visit);

}  // namespace zidaz
