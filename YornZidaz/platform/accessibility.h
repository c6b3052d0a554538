#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zidaz {

// An Accessibility element of another application, held by value: the process it belongs to,
// where it sits under the application's element, and the messaging time-out its calls wait at
// most (none: the system's default).
struct AXElement {
  int32_t pid = 0;
  std::vector<uint32_t> path;  // empty: the application's own element
  std::optional<double> timeoutSeconds;

  bool operator==(const AXElement& other) const { return pid == other.pid && path == other.path; }
};

// The values of "AXPosition" (global top-left coordinates) and "AXSize".
struct AXPoint {
  double x = 0;
  double y = 0;
  bool operator==(const AXPoint&) const = default;
};
struct AXSize {
  double width = 0;
  double height = 0;
  bool operator==(const AXSize&) const = default;
};

// An attribute's value: a Boolean, a number, a text, one element, a list of elements, a list of
// texts (a web page element's "AXDOMClassList"), a point or a size.
using AXValue =
    std::variant<bool, double, std::string, AXElement, std::vector<AXElement>, std::vector<std::string>, AXPoint, AXSize>;

// The token from which the system makes an element of a window it does not list: 20 bytes.
using AXRemoteToken = std::array<uint8_t, 20>;

// The Accessibility services: whether this process is trusted to control the Mac, and the
// elements of other applications. Every call may be made from any thread and blocks for at most
// the element's messaging time-out.
class Accessibility {
 public:
  // AXError results of a set.
  static constexpr int kSuccess = 0;
  static constexpr int kFailure = -25200;
  static constexpr int kAttributeUnsupported = -25205;
  static constexpr int kCannotComplete = -25204;
  static constexpr int kInvalidElement = -25202;  // the element is gone (its window closed)
  static constexpr int kAPIDisabled = -25211;     // this process is not trusted

  virtual ~Accessibility() = default;
  // Asked without the system prompt.
  virtual bool isTrusted() const = 0;
  // Asks for trust with the system prompt (AXIsProcessTrustedWithOptions with the prompt option):
  // the system shows its request and returns at once; the user answers in System Settings.
  virtual void prompt() = 0;
  // The application element of the process, waiting at most `timeoutSeconds` on each call.
  AXElement applicationElement(int32_t pid, std::optional<double> timeoutSeconds = std::nullopt) const {
    return {pid, {}, timeoutSeconds};
  }
  // The attribute's value; none when it cannot be read (no such element or attribute, not trusted,
  // the application did not answer in time).
  virtual std::optional<AXValue> attribute(const AXElement& element, const std::string& name) const = 0;
  // Sets the attribute; an AXError (kSuccess when it was set).
  virtual int setAttribute(const AXElement& element, const std::string& name, const AXValue& value) = 0;
  // Performs the action ("AXRaise", "AXPress"); an AXError.
  virtual int performAction(const AXElement& element, const std::string& action) = 0;
  // The window server's number of a window element; none when the call fails or gives 0.
  virtual std::optional<uint32_t> windowNumber(const AXElement& element) const = 0;
  // The element a remote token names; none when there is none.
  virtual std::optional<AXElement> elementFromRemoteToken(const AXRemoteToken& token) const = 0;

  // The position and size values of a frame; none when a value cannot be made (not finite).
  static std::optional<AXValue> pointValue(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return AXPoint{x, y};
  }
  static std::optional<AXValue> sizeValue(double width, double height) {
    if (!std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
    return AXSize{width, height};
  }
};

}  // namespace zidaz
