#pragma once

// Build folders of code projects: downloaded packages and build output
// (node_modules, target, Pods, .build, ...) that installing or building again
// recreates. A build folder is known by its name together with a marker file
// beside it (node_modules counts only next to a package.json); inside a git
// repository it is offered only when git itself reports it as ignored, and when
// git cannot be asked, only node_modules and .next are offered there. The
// folders are grouped by the project they belong to.
//
// find blocks its thread (the search, then one git run per build folder in a
// repository); the clean-up engine calls it on its own queue. Nothing is kept
// between calls.

#include "base/dispatch.h"
#include "cleanup/disk_access.h"
#include "platform/platform.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

class ProjectFiles {
 public:
  struct Project {
    std::string folder;                // the project's root folder
    std::string name;                  // its display name
    std::vector<std::string> targets;  // the build folders to offer, in the order found
    std::optional<double> changed;     // when it was last worked on (seconds since 1970)
  };

  // A hung tool cannot hold the search for ever: the developer-tools probe past this limit counts
  // as no tools (git is not usable), an ignore check past its limit as not ignored.
  static constexpr double kDeveloperToolsSeconds = 10;
  static constexpr double kIgnoreCheckSeconds = 10;

  // Build-folder name to the marker files (any one, tested in this order) of its parent folder.
  static const std::map<std::string, std::vector<std::string>, std::less<>>& buildFolders();

  ProjectFiles(Platform& platform, const Clock& clock);

  // The projects with build output under `root`, in no particular order. The search stops once
  // `budgetSeconds` have passed on the clock's monotonic reading; what it found is still checked.
  std::vector<Project> find(const std::string& root, double budgetSeconds) const;

  // The folder of the repository that holds `start` (its nearest folder with a ".git" entry strictly
  // below `root`'s length), else `start` itself.
  static std::string gitRoot(const std::string& start, const std::string& root);
  // The newest modification date of the folder's entries (build folders and .DS_Store left out) and
  // of its repository's logs/HEAD; none when none was read.
  static std::optional<double> lastChanged(const std::string& folder);
  // "shop, fix-cart" for a worktree folder .../shop/worktrees/fix-cart or .../shop/.claude/worktrees/
  // fix-cart; otherwise the folder's last component.
  static std::string projectName(const std::string& folder);
  // What the tool printed when it exited with status 0 within the limit, as UTF-8 text; else none.
  std::optional<std::string> runTool(const std::string& macPath, std::vector<std::string> arguments,
                                     double limitSeconds) const;

 private:
  Platform& platform_;
  const Clock& clock_;
  DiskAccess access_;
};

}  // namespace zidaz
