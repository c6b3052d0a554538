#include "controls/windows.h"

#include <string>
#include <vector>

namespace zidaz {

namespace {

constexpr double kAppTimeout = 1;

template <typename Wanted>
std::optional<Wanted> read(const Accessibility& accessibility, const AXElement& element, const char* name) {
  auto value = accessibility.attribute(element, name);
  if (!value) return std::nullopt;
  if (auto* held = std::get_if<Wanted>(&*value)) return *held;
  return std::nullopt;
}

}  // namespace

bool isScreenLocked(const WindowServer& server) {
  auto session = server.sessionDictionary();
  if (!session || !session->is_object()) return false;
  auto locked = session->find("CGSSessionScreenIsLocked");
  if (locked == session->end() || !locked->is_number()) return false;
  return locked->get<double>() != 0;
}

bool appIsAsking(const Accessibility& accessibility, int32_t pid) {
  if (!accessibility.isTrusted()) return false;
  const AXElement app = accessibility.applicationElement(pid, kAppTimeout);
  if (read<bool>(accessibility, app, "AXHidden").value_or(false)) return false;
  for (const AXElement& window : read<std::vector<AXElement>>(accessibility, app, "AXWindows").value_or(std::vector<AXElement>())) {
    if (read<bool>(accessibility, window, "AXMinimized").value_or(false)) continue;
    const std::string subrole = read<std::string>(accessibility, window, "AXSubrole").value_or("");
    if (subrole == "AXDialog" || subrole == "AXSystemDialog") return true;
    for (const AXElement& child : read<std::vector<AXElement>>(accessibility, window, "AXChildren").value_or(std::vector<AXElement>()))
      if (read<std::string>(accessibility, child, "AXRole") == "AXSheet") return true;
  }
  return false;
}

}  // namespace zidaz
