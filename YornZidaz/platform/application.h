#pragma once

#include <optional>
#include <string>

namespace zidaz {

// The agent's own bundle identifier, a constant of the build: what the running copy's bundle names,
// and what stands in for it when the bundle reports none.
inline constexpr char kAgentBundleIdentifier[] = "com.vantrel.zidaz";
// The earlier product's bundle identifier, also a constant of the build: a copy of it found where the
// agent moves itself is cleared away.
inline constexpr char kEarlierBundleIdentifier[] = "com.drumel.zidaz";

// The shell command of a relaunch: wait a second, then open the bundle that the shell holds as its
// parameter 0. The path is expanded inside double quotes, so it is never read as command text and a
// path with blanks or quotes stays whole.
inline constexpr char kRelaunchCommand[] = "sleep 1; /usr/bin/open \"$0\"";

// The shared application object of the running agent.
class Application {
 public:
  virtual ~Application() = default;
  // Where the running copy lives (the bundle path on a Mac).
  virtual std::string bundlePath() const = 0;
  // A value of the running copy's Info.plist when it is a string ("CFBundleShortVersionString",
  // "VantrelUpdateURL"); none when the key is missing or holds anything else.
  virtual std::optional<std::string> infoString(const std::string& key) const = 0;
  // The running copy's bundle identifier; none when its bundle reports none (kAgentBundleIdentifier
  // then stands in for it).
  virtual std::optional<std::string> bundleIdentifier() const = 0;
  // Accessory activation policy: a status-bar item and its windows, no Dock icon.
  virtual void setAccessoryPolicy() = 0;
  // Regular activation policy: a Dock icon, and a window of the application can be key.
  virtual void setRegularPolicy() = 0;
  // Brings the application forward, ignoring other applications.
  virtual void activate() = 0;
  // Starts "/bin/sh" with "-c", kRelaunchCommand and `bundlePath`, without waiting for it: one second
  // later it opens the app bundle at that path as a new process. A shell that cannot be started is
  // ignored. The caller terminates the running instance right after.
  virtual void relaunch(const std::string& bundlePath) = 0;
  // Ends the running instance.
  virtual void terminate() = 0;
};

}  // namespace zidaz
