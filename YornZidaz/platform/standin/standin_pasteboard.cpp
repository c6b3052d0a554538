#include "platform/standin/standin_pasteboard.h"

#include "base/text.h"

namespace zidaz {

StandInPasteboard::StandInPasteboard(StandInMac& mac, Journal& journal) : mac_(mac), journal_(journal) {}

void StandInPasteboard::clearContents() {
  mac_.change([](JSON& model) { model[kSection] = JSON::object(); });
  journal_.record(kSection, "clearContents", JSON::object());
}

void StandInPasteboard::setString(const std::string& text, bool concealed) {
  mac_.change([&](JSON& model) { model[kSection] = {{"string", text}, {"concealed", concealed}}; });
  journal_.record(kSection, "setString", {{"characters", characterCount(text)}, {"concealed", concealed}});
}

std::optional<std::string> StandInPasteboard::string() const {
  JSON section = mac_.section(kSection);
  if (!section.contains("string") || !section["string"].is_string()) return std::nullopt;
  return section["string"].get<std::string>();
}

bool StandInPasteboard::concealed() const {
  JSON section = mac_.section(kSection);
  return section.contains("concealed") && section["concealed"].is_boolean() && section["concealed"].get<bool>();
}

}  // namespace zidaz
