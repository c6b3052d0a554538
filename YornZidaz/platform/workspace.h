#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

// One application of the user's session as the workspace lists it.
struct RunningApplication {
  // How the application appears: in the Dock (regular), only in the menu bar
  // (accessory), or not at all (prohibited).
  enum class Policy { regular, accessory, prohibited };

  int32_t pid = 0;
  std::optional<std::string> name;      // its localized name
  std::optional<std::string> bundleID;
  Policy activationPolicy = Policy::regular;
  bool terminated = false;
};

// The workspace: opening links and applications, and the running applications.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens a URL with the application that handles its scheme; false when it could not.
  virtual bool openURL(const std::string& url) = 0;
  // The running applications, in the workspace's order (the order they were launched in).
  virtual std::vector<RunningApplication> runningApplications() const = 0;
  // Whether the directory at this path is a package: a folder the Finder shows as one file (an
  // application bundle, a photo library). False for anything that is not a directory; a link is
  // not followed.
  virtual bool isPackage(const std::filesystem::path& path) const = 0;
};

}  // namespace zidaz
