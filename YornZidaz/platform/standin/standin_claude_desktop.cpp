#include "platform/standin/standin_claude_desktop.h"

#include "base/file_io.h"

#include <system_error>

namespace zidaz {

namespace {

constexpr char kLinkPrefix[] = "claude://code/continue?session=";
constexpr uint16_t kReturnKey = 36;

}  // namespace

bool StandInClaudeDesktop::openLink(const std::string& url) {
  const JSON section = mac_.section(kSection);
  if (section.empty()) return false;
  const std::string prefix = kLinkPrefix;
  const std::string host = url.starts_with(prefix) ? url.substr(prefix.size()) : std::string();
  mac_.change([&](JSON& model) {
    JSON& running = model["workspace"]["running"];
    if (running.is_array())
      for (JSON& entry : running)
        if (entry.is_object()) entry["active"] = stringField(entry, "bundle") == kBundle;
    if (!host.empty()) model[kSection]["showing"] = host;
  });
  if (!host.empty() && boolField(section, "opensSessions").value_or(false)) {
    stamp(host, "lastFocusedAt");
    journal_.record(kSection, "focusSession", {{"host", host}});
  }
  return true;
}

void StandInClaudeDesktop::keyPosted(uint16_t keyCode, bool down, uint64_t flags) {
  if (keyCode != kReturnKey || !down || flags != 0) return;
  const JSON section = mac_.section(kSection);
  auto host = stringField(section, "showing");
  if (!host || !boolField(section, "receivesReplies").value_or(false) || !isFrontmost()) return;
  stamp(*host, "latestUserFrameAt");
  journal_.record(kSection, "receiveReply", {{"host", *host}});
}

bool StandInClaudeDesktop::isFrontmost() const {
  const JSON running = mac_.section("workspace").value("running", JSON::array());
  if (!running.is_array()) return false;
  for (const JSON& entry : running)
    if (entry.is_object() && boolField(entry, "active").value_or(false)) return stringField(entry, "bundle") == kBundle;
  return false;
}

void StandInClaudeDesktop::stamp(const std::string& host, const char* key) {
  std::error_code error;
  const std::filesystem::path root = home_ / "Library/Application Support/Claude/claude-code-sessions";
  for (const auto& first : std::filesystem::directory_iterator(root, error)) {
    for (const auto& second : std::filesystem::directory_iterator(first.path(), error)) {
      const std::filesystem::path file = second.path() / (host + ".json");
      auto text = readFile(file);
      if (!text) continue;
      JSON object = parseJSON(*text).value_or(JSON::object());
      if (!object.is_object()) object = JSON::object();
      object[key] = clock_.now() * 1000;
      if (auto written = writeJSON(object)) writeFileAtomically(file, *written);
      return;
    }
  }
}

}  // namespace zidaz
