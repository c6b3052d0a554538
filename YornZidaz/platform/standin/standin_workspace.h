#pragma once

#include "platform/standin/journal.h"
#include "platform/standin/standin_claude_desktop.h"
#include "platform/standin/standin_mac.h"
#include "platform/workspace.h"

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
// the entry leaves the list), "stays" (it keeps running) or "refuses" (the
// request is refused). Activating an app (effect "activate" {"pid",
// "allWindows"}) makes it the only active one; "terminate" {"pid", "accepted"};
// opening an application (effect "openApplication" {"url", "activates",
// "hides", "addsToRecents"}) activates the running app with that "bundleURL"
// when asked to and opens only such an app. An app's URL is the "bundleURL" of
// a running entry with that "bundle".
//
// The section's "packageExtensions" list names the extensions of package
// directories (compared without regard to ASCII case); missing, or not a list,
// it is kBuiltInPackageExtensions. The directories themselves are this machine's.
class StandInWorkspace final : public Workspace {
 public:
  // The entries of "running" that name a 32-bit pid.
  static std::optional<int32_t> entryPID(const JSON& entry);

  static constexpr char kSection[] = "workspace";
  static JSON defaultSection() { return JSON::object(); }
  static constexpr const char* kBuiltInPackageExtensions[] = {
      "app", "appex", "bundle", "framework", "plugin", "kext", "photoslibrary", "xcarchive", "rtfd"};

  StandInWorkspace(StandInMac& mac, Journal& journal, StandInClaudeDesktop* claudeDesktop = nullptr)
      : mac_(mac), journal_(journal), claudeDesktop_(claudeDesktop) {}

  bool openURL(const std::string& url) override;
  std::vector<RunningApplication> runningApplications() const override;
  bool isPackage(const std::filesystem::path& path) const override;
  bool activate(int32_t pid, bool allWindows) override;
  bool terminate(int32_t pid) override;
  void openApplication(const std::string& url, const OpenConfiguration& configuration,
                       std::function<void(bool opened)> completion) override;
  std::optional<std::string> applicationURL(const std::string& bundleID) const override;

 private:
  StandInMac& mac_;
  Journal& journal_;
  StandInClaudeDesktop* claudeDesktop_;
};

}  // namespace zidaz
