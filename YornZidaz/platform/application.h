#pragma once

#include <optional>
#include <string>

namespace zidaz {

// The agent's own bundle identifier, a constant of the build: what the running copy's bundle names,
// and what stands in for it when the bundle reports none.
inline constexpr char kAgentBundleIdentifier[] = "com.vantrel.zidaz";

// The shared application object of the running agent.
class Application {
 public:
  virtual ~Application() = default;
  // Where the running copy lives (the bundle path on a Mac).
  virtual std::string bundlePath() const = 0;
  // A value of the running copy's Info.plist when it is a string ("CFBundleShortVersionString",
  // "VantrelUpdateURL"); none when the key is missing or holds anything else.
  virtual std::optional<std::string> infoString(const std::string& key) const = 0;
  // Accessory activation policy: a status-bar item and its windows, no Dock icon.
  virtual void setAccessoryPolicy() = 0;
  // Brings the application forward, ignoring other applications.
  virtual void activate() = 0;
  // Starts a shell that waits one second and opens the application again.
  virtual void relaunch() = 0;
  // Ends the running instance.
  virtual void terminate() = 0;
};

}  // namespace zidaz
