#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zidaz {

// A typed value an AppleScript gives: 'long' (32-bit integer), 'doub', 'bool', 'utxt' (text),
// 'msng' (missing value) or a list ('list') of such values.
struct ScriptDescriptor {
  std::string type;
  std::variant<std::monostate, int32_t, double, bool, std::string> value;
  std::vector<ScriptDescriptor> items;

  bool operator==(const ScriptDescriptor&) const = default;

  static ScriptDescriptor integer(int32_t number) { return {"long", number, {}}; }
  static ScriptDescriptor real(double number) { return {"doub", number, {}}; }
  static ScriptDescriptor boolean(bool flag) { return {"bool", flag, {}}; }
  static ScriptDescriptor text(std::string words) { return {"utxt", std::move(words), {}}; }
  static ScriptDescriptor missing() { return {"msng", std::monostate(), {}}; }
  static ScriptDescriptor list(std::vector<ScriptDescriptor> elements) { return {"list", std::monostate(), std::move(elements)}; }
};

// A script's outcome: its result, or the error number it failed with (it did not compile or failed running).
using ScriptOutcome = std::variant<ScriptDescriptor, int>;

// Apple events sent to other applications, and the automation consent they need.
class AppleEvents {
 public:
  // Results of the consent probe.
  static constexpr int kPermitted = 0;
  static constexpr int kWouldAskUser = -1744;
  static constexpr int kNotPermitted = -1743;
  // Script errors: the source does not compile; no answer within the time limit.
  static constexpr int kCannotCompile = -2740;
  static constexpr int kTimedOut = -1712;

  virtual ~AppleEvents() = default;
  // Whether this process may send the event (four-character class and id) to the application
  // with this bundle identifier; never asks the user.
  virtual int permissionToAutomate(const std::string& bundleID, const std::string& eventClass,
                                   const std::string& eventID) = 0;
  // The same question, but the system may ask the user when the answer is not known yet (and
  // blocks until the user answers, so never on the main thread). "****" stands for any class or id.
  virtual int askToAutomate(const std::string& bundleID, const std::string& eventClass,
                            const std::string& eventID) = 0;
  // Sends the event without waiting for a reply; false when sending failed.
  virtual bool send(const std::string& bundleID, const std::string& eventClass, const std::string& eventID,
                    double timeoutSeconds) = 0;
  // Compiles and runs an AppleScript source in this process, on the calling thread (the
  // standard additions' commands, such as "set volume", need no consent); with a time limit,
  // a script still running then fails.
  virtual ScriptOutcome runScript(const std::string& source, std::optional<double> timeoutSeconds = std::nullopt) = 0;
};

}  // namespace zidaz
