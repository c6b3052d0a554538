#pragma once

#include "base/dispatch.h"
#include "platform/path_map.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_claude_desktop.h"
#include "platform/standin/standin_mac.h"
#include "platform/workspace.h"

#include <memory>
#include <mutex>

namespace zidaz {

// The stand-in's workspace: every URL opened goes to the journal (service
// "workspace") and is added to the "workspace" section's "opened" list. URLs
// whose scheme the section's "refuse" list names fail to open. Links of the
// Claude desktop app ("claude:") go to the stand-in app, which answers them or not.
//
// The section's "running" list holds the running applications, in order:
// {"pid", "name"?, "bundle"?, "policy"? ("regular", the default, "accessory" or
// "prohibited"), "terminated"? (false)}. An entry without a whole-number "pid"
// that fits 32 bits is left out. The ids are matched against the process table,
// which is this machine's. An entry may also hold "active" (the frontmost app),
// "hidden", "bundleURL", "launched" (true) and "onQuit": "quits" (the default:
// the entry becomes "terminated"), "stays" (it keeps running) or "refuses" (the
// request is refused). Activating an app (effect "activate" {"pid",
// "allWindows"}) makes it the only active one; "terminate" {"pid", "accepted"};
// opening an application (effect "openApplication" {"url", "activates",
// "hides", "addsToRecents"}) activates the running app with that "bundleURL"
// when asked to and opens only such an app. An app's URL is the "bundleURL" of
// a running entry with that "bundle"; opening the URL of a terminated entry
// starts that app again (it is no longer "terminated"). Opening an application
// bundle by its path (effect "openApplication" {"path", "opened"}) opens a
// directory of this machine that holds "Contents/Info.plist", and nothing else.
//
// Installed apps are those the section's "applications" list names ({"bundle", "path": a Mac
// path}), then the bundles of /Applications, /System/Applications (through the path map) and
// ~/Applications, and of the folders in them that are no app (one level deeper: Utilities), whose
// Contents/Info.plist names a "CFBundleIdentifier"; an app's URL is that of a running entry, else of
// the installed bundle. The section's "launches" maps a bundle id to {"pid", "after", "windows"}:
// opening that installed app starts it in "running" at once, with that pid, and its windows (as in
// "windowServer.windows", their "pid" set) are added with "appearsAt", `after` seconds on the
// clock's monotonic reading from now; reopening a running app of that bundle that has no window
// adds them the same way.
//
// Icons: a running entry's "icon" is an image, its absence the icon of the
// file at its "bundleURL" (none without one), null no icon. The section's
// "icons" maps a bundle's path to its image; any other path, or one whose image
// cannot be made, has the generic icon (kGenericIcon). An image is
// {"png": a PNG file of this machine} or a drawn {"color": "#RRGGBB", "width",
// "height"} (128 each when missing): a rounded square of that colour.
//
// The section's "packageExtensions" list names the extensions of package
// directories (compared without regard to ASCII case); missing, or not a list,
// it is kBuiltInPackageExtensions. The directories themselves are this machine's.
class StandInWorkspace final : public Workspace {
 public:
  // The entries of "running" that name a 32-bit pid.
  static std::optional<int32_t> entryPID(const JSON& entry);

  static constexpr char kSection[] = "workspace";
  // The built-in Mac's apps, with pids above any this machine gives a process (4,194,304), so no
  // process of this machine is charged to them: the Finder, Safari (frontmost), Music and Keynote.
  static JSON defaultSection();
  static constexpr const char* kBuiltInPackageExtensions[] = {
      "app", "appex", "bundle", "framework", "plugin", "kext", "photoslibrary", "xcarchive", "rtfd"};

  static JSON genericIcon() { return {{"color", "#8E8E93"}, {"width", 128}, {"height", 128}}; }
  // The image a description gives; none when it is not one of the two forms or cannot be made.
  static std::optional<Image> imageOf(const JSON& description);

  // Without `paths` no app is installed; without `clock` launched windows appear at once.
  StandInWorkspace(StandInMac& mac, Journal& journal, const Clock* clock = nullptr, const PathMap* paths = nullptr,
                   std::filesystem::path home = {}, StandInClaudeDesktop* claudeDesktop = nullptr)
      : mac_(mac), journal_(journal), clock_(clock), paths_(paths), home_(std::move(home)), claudeDesktop_(claudeDesktop) {}

  bool openURL(const std::string& url) override;
  std::vector<RunningApplication> runningApplications() const override;
  std::shared_ptr<const std::vector<RunningApplication>> sharedRunningApplications() const override;
  bool isPackage(const std::filesystem::path& path) const override;
  bool activate(int32_t pid, bool allWindows) override;
  bool terminate(int32_t pid) override;
  void openApplication(const std::string& url, const OpenConfiguration& configuration,
                       std::function<void(bool opened)> completion) override;
  bool openApplication(const std::filesystem::path& bundle) override;
  std::optional<std::string> applicationURL(const std::string& bundleID) const override;
  std::optional<Image> applicationIcon(int32_t pid) const override;
  std::optional<Image> fileIcon(const std::string& path) const override;

 private:
  struct InstalledApp {
    std::string url;
    std::string bundle;
    std::string name;
  };
  std::vector<InstalledApp> installedApps() const;
  // Adds the windows of the bundle's launch for the app with this pid; false when it has none.
  bool addLaunchWindows(const std::string& bundle, int32_t pid);

  StandInMac& mac_;
  Journal& journal_;
  const Clock* clock_;
  const PathMap* paths_;
  const std::filesystem::path home_;
  // The list as last read, and the shared copy of the section it was read from: the state report
  // asks for it on every reply, and the section changes far less often.
  mutable std::mutex cacheLock_;
  mutable std::shared_ptr<const JSON> cachedSection_;
  mutable std::shared_ptr<const std::vector<RunningApplication>> cachedApps_;
  StandInClaudeDesktop* claudeDesktop_;
};

}  // namespace zidaz
