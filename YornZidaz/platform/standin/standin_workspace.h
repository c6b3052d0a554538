#pragma once

#include "platform/standin/journal.h"
#include "platform/standin/standin_mac.h"
#include "platform/workspace.h"

namespace zidaz {

// The stand-in's workspace: every URL opened goes to the journal (service
// "workspace") and is added to the "workspace" section's "opened" list. URLs
// whose scheme the section's "refuse" list names fail to open.
//
// The section's "running" list holds the running applications, in order:
// {"pid", "name"?, "bundle"?, "policy"? ("regular", the default, "accessory" or
// "prohibited"), "terminated"? (false)}. An entry without a whole-number "pid"
// that fits 32 bits is left out. The ids are matched against the process table,
// which is this machine's.
//
// The section's "packageExtensions" list names the extensions of package
// directories (compared without regard to ASCII case); missing, or not a list,
// it is kBuiltInPackageExtensions. The directories themselves are this machine's.
class StandInWorkspace final : public Workspace {
 public:
  static constexpr char kSection[] = "workspace";
  static JSON defaultSection() { return JSON::object(); }
  static constexpr const char* kBuiltInPackageExtensions[] = {
      "app", "appex", "bundle", "framework", "plugin", "kext", "photoslibrary", "xcarchive", "rtfd"};

  StandInWorkspace(StandInMac& mac, Journal& journal) : mac_(mac), journal_(journal) {}

  bool openURL(const std::string& url) override;
  std::vector<RunningApplication> runningApplications() const override;
  bool isPackage(const std::filesystem::path& path) const override;

 private:
  StandInMac& mac_;
  Journal& journal_;
};

}  // namespace zidaz
