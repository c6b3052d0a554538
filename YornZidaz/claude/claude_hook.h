#pragma once

// The two files on Claude Code's side of the permission hook: the script in the
// support folder that forwards a permission request to the agent over loopback
// and prints the agent's answer, and the entry in ~/.claude/settings.json that
// makes Claude Code run that script for every permission request.

#include "base/json.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidaz {

// The text in single quotes for the POSIX shell, each "'" inside written as '\''
// so that no character of it can end the quoting.
std::string shellQuoted(std::string_view text);

class ClaudeHook {
 public:
  // How long Claude Code waits for the script: the "timeout" of the entry install writes.
  static constexpr int kEntryTimeout = 300;
  // The script's own curl limit ("--max-time").
  static constexpr int kScriptTimeLimit = 295;
  // What timeout() gives when the settings name no usable timeout of ours.
  static constexpr double kDefaultTimeout = 60;

  // The locations under the home folder and the support folder, worked out once here.
  ClaudeHook(const std::filesystem::path& home, const std::filesystem::path& supportFolder);

  // Support folder + "claude-permission-hook.sh".
  const std::filesystem::path& scriptURL() const { return scriptURL_; }
  // Home + ".claude/settings.json".
  const std::filesystem::path& settingsURL() const { return settingsURL_; }
  // Home + ".claude/settings.json.yorn-backup".
  const std::filesystem::path& backupURL() const { return backupURL_; }
  // The hook's command: the script path quoted for the shell. It is also what identifies our entry.
  const std::string& quotedScriptPath() const { return quotedScriptPath_; }

  // The eight lines of the script with the token and the port filled in.
  static std::string scriptText(uint16_t port, std::string_view token);
  // Writes the script (mode 0700), making the support folder first. Failures are ignored.
  void writeScript(uint16_t port, std::string_view token) const;

  // Whether any PermissionRequest entry of the settings is ours.
  bool isInstalled() const;
  // The "timeout" of our hook in the settings, when it is a number above 0; else 60.
  double timeout() const;

  // Adds our entry (last, once) and writes the settings; the error text when it could not.
  // Settings that cannot be read or parsed, or whose hooks have a shape this code
  // does not know, are refused and left untouched.
  Result<void> install() const;
  // Takes our entries out, and the containers left empty; the error text when it could not.
  Result<void> remove() const;

  // The elements of "hooks" → "PermissionRequest" when that is a list of objects; else none.
  static std::vector<JSON> permissionRequestEntries(const JSON& settings);
  // True when the entry's "hooks" is a list of objects of which one runs our script.
  bool isOurEntry(const JSON& entry) const;
  // Backs the file up once, then writes the settings atomically, sorted and pretty-printed,
  // keeping the file's permission bits; the error text when it could not.
  Result<void> writeSettings(const JSON& settings) const;

 private:
  // The settings as read for a question: anything unreadable counts as an empty object.
  JSON readSettingsLeniently() const;
  // The settings as read for a change: a file that exists but cannot be read or
  // is not a JSON object is an error, so it is never replaced.
  Result<JSON> readSettingsForChange() const;

  std::filesystem::path scriptURL_;
  std::filesystem::path settingsURL_;
  std::filesystem::path backupURL_;
  std::string quotedScriptPath_;
};

}  // namespace zidaz
