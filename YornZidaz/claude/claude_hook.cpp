#include "claude/claude_hook.h"

#include "base/file_io.h"
#include "claude/session_values.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <system_error>

namespace zidaz {

std::string shellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted.push_back(c);
  }
  quoted.push_back('\'');
  return quoted;
}

ClaudeHook::ClaudeHook(const std::filesystem::path& home, const std::filesystem::path& supportFolder)
    : scriptURL_(supportFolder / "claude-permission-hook.sh"),
      settingsURL_(home / ".claude/settings.json"),
      backupURL_(home / ".claude/settings.json.yorn-backup"),
      quotedScriptPath_(shellQuoted(scriptURL_.string())) {}

std::string ClaudeHook::scriptText(uint16_t port, std::string_view token) {
  std::string text =
      "#!/bin/sh\n"
      "# Vantrel Zidaz: lets your paired iPad/iPhone answer Claude Code permission prompts.\n"
      "# If the agent is not running, or nobody answers, this prints nothing and\n"
      "# Claude Code asks on the Mac as usual.\n"
      "/usr/bin/curl -s -f --max-time ";
  text += std::to_string(kScriptTimeLimit);
  text += " -X POST \\\n  -H \"X-Yorn-Hook: ";
  text += token;
  text += "\" -H \"Content-Type: application/json\" \\\n  --data-binary @- \"http://127.0.0.1:";
  text += std::to_string(port);
  text += "/v1/hook/permission\" 2>/dev/null\nexit 0";
  return text;
}

void ClaudeHook::writeScript(uint16_t port, std::string_view token) const {
  // Nothing here stops the launch: a script that could not be written only means
  // that Claude Code asks on the Mac.
  std::error_code ignored;
  std::filesystem::create_directories(scriptURL_.parent_path(), ignored);
  (void)writeFileAtomically(scriptURL_, scriptText(port, token), 0700);
  (void)::chmod(scriptURL_.c_str(), 0700);
}

namespace {

using session_values::isListOfObjects;


bool fileExists(const std::filesystem::path& path) {
  std::error_code ignored;
  // A dangling link counts as there: it is the user's, and is never written over unseen.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

const char kShapeRefusal[] =
    "The \"hooks\" in Claude Code's settings file (~/.claude/settings.json) have a shape Vantrel Zidaz does not "
    "know, so it left the file as it is. Check that file, then try again.";

// The "hooks" object and its PermissionRequest list for a change, or the refusal.
// Absent parts are empty; a part of another shape would be lost if it were
// rewritten, so it is refused.
Result<void> hookParts(const JSON& settings, JSON& hooks, JSON& entries) {
  hooks = JSON::object();
  entries = JSON::array();
  auto found = settings.find("hooks");
  if (found == settings.end()) return Result<void>::success();
  if (!found->is_object()) return Failure(kShapeRefusal);
  hooks = *found;
  auto list = hooks.find("PermissionRequest");
  if (list == hooks.end()) return Result<void>::success();
  if (!isListOfObjects(*list)) return Failure(kShapeRefusal);
  entries = *list;
  return Result<void>::success();
}

}  // namespace

JSON ClaudeHook::readSettingsLeniently() const {
  auto bytes = readFile(settingsURL_);
  if (!bytes) return JSON::object();
  auto settings = parseJSON(*bytes);
  if (!settings || !settings->is_object()) return JSON::object();
  return *settings;
}

Result<JSON> ClaudeHook::readSettingsForChange() const {
  if (!fileExists(settingsURL_)) return Result<JSON>::success(JSON::object());
  errno = 0;
  auto bytes = readFile(settingsURL_);
  if (!bytes) {
    std::string text = "Vantrel Zidaz could not read Claude Code's settings file (~/.claude/settings.json)";
    if (errno != 0) {
      text += ": ";
      text += std::strerror(errno);
    }
    text += ". It left the file as it is.";
    return Failure(std::move(text));
  }
  auto parsed = parseJSON(*bytes);
  if (!parsed || !parsed->is_object())
    return Failure(
        "Claude Code's settings file (~/.claude/settings.json) does not hold a JSON object, so Vantrel Zidaz "
        "left it as it is. Fix that file, then try again.");
  return Result<JSON>::success(std::move(*parsed));
}

std::vector<JSON> ClaudeHook::permissionRequestEntries(const JSON& settings) {
  if (!settings.is_object()) return {};
  auto hooks = settings.find("hooks");
  if (hooks == settings.end() || !hooks->is_object()) return {};
  auto list = hooks->find("PermissionRequest");
  if (list == hooks->end() || !isListOfObjects(*list)) return {};
  return list->get<std::vector<JSON>>();
}

bool ClaudeHook::isOurEntry(const JSON& entry) const {
  if (!entry.is_object()) return false;
  auto hooks = entry.find("hooks");
  if (hooks == entry.end() || !isListOfObjects(*hooks)) return false;
  for (const auto& hook : *hooks)
    if (stringField(hook, "command") == quotedScriptPath_) return true;
  return false;
}

bool ClaudeHook::isInstalled() const {
  for (const auto& entry : permissionRequestEntries(readSettingsLeniently()))
    if (isOurEntry(entry)) return true;
  return false;
}

double ClaudeHook::timeout() const {
  for (const auto& entry : permissionRequestEntries(readSettingsLeniently())) {
    if (!isOurEntry(entry)) continue;
    for (const auto& hook : entry.at("hooks")) {
      if (stringField(hook, "command") != quotedScriptPath_) continue;
      auto value = hook.find("timeout");
      // A matching hook without a usable timeout does not end the search.
      if (value != hook.end() && value->is_number() && value->get<double>() > 0) return value->get<double>();
    }
  }
  return kDefaultTimeout;
}

Result<void> ClaudeHook::install() const {
  auto read = readSettingsForChange();
  if (!read) return Failure(read.error());
  JSON settings = std::move(read).value();
  JSON hooks, entries;
  if (auto parts = hookParts(settings, hooks, entries); !parts) return parts;

  JSON kept = JSON::array();
  for (const auto& entry : entries)
    if (!isOurEntry(entry)) kept.push_back(entry);
  // Our entry: one command hook, no matcher, no other keys.
  JSON hook = {{"type", "command"}, {"command", quotedScriptPath_}, {"timeout", kEntryTimeout}};
  JSON ours = JSON::object();
  ours["hooks"] = JSON::array({std::move(hook)});
  kept.push_back(std::move(ours));
  hooks["PermissionRequest"] = std::move(kept);
  settings["hooks"] = std::move(hooks);
  return writeSettings(settings);
}

Result<void> ClaudeHook::remove() const {
  auto read = readSettingsForChange();
  if (!read) return Failure(read.error());
  JSON settings = std::move(read).value();
  if (!settings.contains("hooks")) return Result<void>::success();  // nothing of ours can be there
  JSON hooks, entries;
  if (auto parts = hookParts(settings, hooks, entries); !parts) return parts;

  JSON kept = JSON::array();
  for (const auto& entry : entries)
    if (!isOurEntry(entry)) kept.push_back(entry);
  if (kept.empty()) hooks.erase("PermissionRequest");
  else hooks["PermissionRequest"] = std::move(kept);
  if (hooks.empty()) settings.erase("hooks");
  else settings["hooks"] = std::move(hooks);
  return writeSettings(settings);
}

Result<void> ClaudeHook::writeSettings(const JSON& settings) const {
  // The file may hold secrets (API keys in "env"), so the rewritten one keeps its permission bits.
  mode_t mode = 0644;
  struct stat info {};
  if (::stat(settingsURL_.c_str(), &info) == 0) mode = info.st_mode & 07777;

  // The backup is made once, before the first change, and keeps the user's own file.
  if (fileExists(settingsURL_) && !fileExists(backupURL_)) {
    std::error_code error;
    std::filesystem::copy_file(settingsURL_, backupURL_, error);
    if (error) {
      std::string text = "Vantrel Zidaz could not back up Claude Code's settings file, so it left the file as it is: ";
      text += error.message();
      text += ".";
      return Failure(std::move(text));
    }
  }
  auto text = writePrettyJSON(settings);
  if (!text) return Failure("Vantrel Zidaz could not write Claude Code's settings: they hold text that is not UTF-8.");
  *text += "\n";
  if (!writeFileAtomically(settingsURL_, *text, mode)) {
    std::error_code ignored;
    if (!std::filesystem::is_directory(settingsURL_.parent_path(), ignored))
      return Failure("Claude Code's settings folder (~/.claude) is missing. Run Claude Code once on this Mac, then try again.");
    return Failure("Vantrel Zidaz could not save Claude Code's settings file (~/.claude/settings.json).");
  }
  return Result<void>::success();
}

}  // namespace zidaz
