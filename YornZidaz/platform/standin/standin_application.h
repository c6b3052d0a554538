#pragma once

#include "base/json.h"
#include "platform/application.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_mac.h"

#include <functional>

namespace zidaz {

// The running agent as the stand-in Mac sees it, in the "application" section
// of the description: "bundlePath" (where the running copy lives),
// "activationPolicy" ("accessory" or "regular" once set), "active" (true once activated) and
// "info", the running copy's Info.plist values (the built-in Mac's carry the
// build's version and no update feed), and "bundleIdentifier", the running
// copy's identifier (the built-in Mac's reports none).
// Every call is recorded in the journal under the service "application". A
// relaunch is only recorded, as {"bundlePath", "arguments"} (the shell's three
// arguments), never carried out: the running copy is the stand-in's, and this
// machine's /usr/bin/open is another program; terminate hands over to
// `onTerminate`, with which the composition root stops the event loop.
class StandInApplication final : public Application {
 public:
  static constexpr char kSection[] = "application";
  static constexpr char kDefaultBundlePath[] = "/Applications/Vantrel Zidaz.app";
  static JSON defaultSection();

  StandInApplication(StandInMac& mac, Journal& journal, std::function<void()> onTerminate);

  // The described bundle path; the default one when the description has none.
  std::string bundlePath() const override;
  std::optional<std::string> infoString(const std::string& key) const override;
  std::optional<std::string> bundleIdentifier() const override;
  void setAccessoryPolicy() override;
  void setRegularPolicy() override;
  void activate() override;
  void relaunch(const std::string& bundlePath) override;
  void terminate() override;

 private:
  void setInModel(const char* key, JSON value);

  StandInMac& mac_;
  Journal& journal_;
  std::function<void()> onTerminate_;
};

}  // namespace zidaz
