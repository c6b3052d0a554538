#pragma once

// config.json in the support folder: the port, the pairing key, the custom
// actions and the hook token.

#include "base/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidaz {

struct CustomAction {
  std::string id;
  std::string title;
  std::string kind;  // "shortcut", "app", "url" or "shell"
  std::string command;
  std::optional<std::string> icon;

  bool operator==(const CustomAction&) const = default;
};

struct ZidazConfig {
  static constexpr uint16_t kDefaultPort = 8787;

  uint16_t port = kDefaultPort;
  std::string key;  // base64 of the 32-byte pairing key
  std::vector<CustomAction> actions;
  std::optional<std::string> hookToken;

  bool operator==(const ZidazConfig&) const = default;

  static std::filesystem::path fileURL(const std::filesystem::path& supportFolder) {
    return supportFolder / "config.json";
  }

  // Reads config.json. A file that is missing or cannot be read or decoded is
  // replaced by fresh defaults (a rejected file's bytes are first kept beside it
  // as config.json.rejected); the defaults are returned even when saving fails.
  static ZidazConfig load(const std::filesystem::path& supportFolder);

  // Port 8787, a new random pairing key, the default action, no hook token.
  static ZidazConfig defaults();

  // Writes config.json atomically, pretty-printed with sorted keys, mode 0600
  // from the start. Returns false when the file could not be written.
  bool save(const std::filesystem::path& supportFolder) const;

  // Returns the hook token, making and saving a new one when it is missing or is
  // not 48 lowercase hexadecimal characters (the token goes into a shell script,
  // where any other character could end its quoting).
  const std::string& ensureHookToken(const std::filesystem::path& supportFolder);

  // 48 lowercase hexadecimal characters: the shape of a hook token the agent made.
  static bool isHookToken(std::string_view token);

  JSON toJSON() const;
  // Strict decoding: every required key present with its type, the port from 1 to 65535.
  static std::optional<ZidazConfig> fromJSON(const JSON& json);
};

CustomAction defaultCustomAction();

}  // namespace zidaz
