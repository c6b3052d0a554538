#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.h"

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
  bool active = false;   // the frontmost application
  bool hidden = false;
  std::optional<std::string> bundleURL;  // a file URL of its bundle
  bool finishedLaunching = true;
};

// How an application is opened: brought forward or not, hidden, and added to the recent items.
struct OpenConfiguration {
  bool activates = true;
  bool hides = false;
  bool addsToRecents = true;
};

// The workspace: opening links and applications, and the running applications.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens a URL with the application that handles its scheme; false when it could not.
  virtual bool openURL(const std::string& url) = 0;
  // The running applications, in the workspace's order (the order they were launched in).
  virtual std::vector<RunningApplication> runningApplications() const = 0;
  // The same list, shared instead of copied, for a caller that reads it on every state reply. A
  // workspace that keeps its list hands it out as it is; the default copies it once.
  virtual std::shared_ptr<const std::vector<RunningApplication>> sharedRunningApplications() const {
    return std::make_shared<const std::vector<RunningApplication>>(runningApplications());
  }
  // Whether the directory at this path is a package: a folder the Finder shows as one file (an
  // application bundle, a photo library). False for anything that is not a directory; a link is
  // not followed.
  virtual bool isPackage(const std::filesystem::path& path) const = 0;

  // Brings the running application with this pid forward, with all its windows or only its
  // frontmost one; false when the system refused (or no such application runs).
  virtual bool activate(int32_t pid, bool allWindows) = 0;
  // Asks the application to quit, as the Dock's Quit does (not forced); false when the request
  // was refused. An accepted request does not mean the application has gone yet.
  virtual bool terminate(int32_t pid) = 0;
  // Opens (or brings forward) the application at this file URL. The completion, when given, is
  // called once with whether it opened, on a queue of the system's choosing.
  virtual void openApplication(const std::string& url, const OpenConfiguration& configuration,
                               std::function<void(bool opened)> completion) = 0;
  // Launches the application bundle at this path, or brings it forward when it runs; false when no
  // application bundle is there or it could not be opened. Returns once the system has answered.
  virtual bool openApplication(const std::filesystem::path& bundle) = 0;
  // The file URL of the application with this bundle identifier; none when the system knows none.
  virtual std::optional<std::string> applicationURL(const std::string& bundleID) const = 0;
  // The icon of the running application with this pid; none when no such application runs or it
  // has no icon.
  virtual std::optional<Image> applicationIcon(int32_t pid) const = 0;
  // The icon the Finder shows for the file or bundle at this path (a generic one when it has none
  // of its own); none only when no picture could be made.
  virtual std::optional<Image> fileIcon(const std::string& path) const = 0;
};

}  // namespace zidaz
