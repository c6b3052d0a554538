#pragma once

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

// An attribute's value: a Boolean, a number, a text, one element, a list of elements or a list of
// texts (a web page element's "AXDOMClassList").
using AXValue = std::variant<bool, double, std::string, AXElement, std::vector<AXElement>, std::vector<std::string>>;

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

  virtual ~Accessibility() = default;
  // Asked without the system prompt.
  virtual bool isTrusted() const = 0;
  // The application element of the process, waiting at most `timeoutSeconds` on each call.
  AXElement applicationElement(int32_t pid, std::optional<double> timeoutSeconds = std::nullopt) const {
    return {pid, {}, timeoutSeconds};
  }
  // The attribute's value; none when it cannot be read (no such element or attribute, not trusted,
  // the application did not answer in time).
  virtual std::optional<AXValue> attribute(const AXElement& element, const std::string& name) const = 0;
  // Sets the attribute; an AXError (kSuccess when it was set).
  virtual int setAttribute(const AXElement& element, const std::string& name, const AXValue& value) = 0;
};

}  // namespace zidaz
