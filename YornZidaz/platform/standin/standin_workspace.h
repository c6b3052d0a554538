#pragma once

#include "platform/standin/journal.h"
#include "platform/standin/standin_mac.h"
#include "platform/workspace.h"

namespace zidaz {

// The stand-in's workspace: every URL opened goes to the journal (service
// "workspace") and is added to the "workspace" section's "opened" list. URLs
// whose scheme the section's "refuse" list names fail to open.
class StandInWorkspace final : public Workspace {
 public:
  static constexpr char kSection[] = "workspace";
  static JSON defaultSection() { return JSON::object(); }

  StandInWorkspace(StandInMac& mac, Journal& journal) : mac_(mac), journal_(journal) {}

  bool openURL(const std::string& url) override;

 private:
  StandInMac& mac_;
  Journal& journal_;
};

}  // namespace zidaz
