#include "zidaz/zidaz_config.h"

#include "base/crypto.h"
#include "base/file_io.h"

#include <algorithm>
#include <sys/stat.h>
#include <system_error>

namespace zidaz {

CustomAction defaultCustomAction() {
  return {"sleep-displays", "Sleep displays", "shell", "pmset displaysleepnow", "moon"};
}

ZidazConfig ZidazConfig::defaults() {
  ZidazConfig config;
  config.port = kDefaultPort;
  config.key = base64Encode(crypto::randomBytes(32));
  config.actions = {defaultCustomAction()};
  return config;
}

JSON ZidazConfig::toJSON() const {
  JSON list = JSON::array();
  for (const auto& action : actions) {
    JSON item = {{"id", action.id}, {"title", action.title}, {"kind", action.kind}, {"command", action.command}};
    if (action.icon) item["icon"] = *action.icon;
    list.push_back(std::move(item));
  }
  JSON json = {{"port", port}, {"key", key}, {"actions", std::move(list)}};
  if (hookToken) json["hookToken"] = *hookToken;
  return json;
}

namespace {

// An optional string key: absent or null is none; any other type fails the decoding.
bool optionalString(const JSON& object, const char* name, std::optional<std::string>& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool requiredString(const JSON& object, const char* name, std::string& out) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::optional<ZidazConfig> ZidazConfig::fromJSON(const JSON& json) {
  if (!json.is_object()) return std::nullopt;
  ZidazConfig config;

  auto port = json.find("port");
  if (port == json.end() || !port->is_number_integer()) return std::nullopt;
  // Port 0 would make the agent listen on a random port that no device can find.
  const long long number = port->is_number_unsigned() && port->get<uint64_t>() > 65535 ? 0 : port->get<long long>();
  if (number < 1 || number > 65535) return std::nullopt;
  config.port = static_cast<uint16_t>(number);

  if (!requiredString(json, "key", config.key)) return std::nullopt;

  auto actions = json.find("actions");
  if (actions == json.end() || !actions->is_array()) return std::nullopt;
  for (const auto& item : *actions) {
    if (!item.is_object()) return std::nullopt;
    CustomAction action;
    if (!requiredString(item, "id", action.id) || !requiredString(item, "title", action.title) ||
        !requiredString(item, "kind", action.kind) || !requiredString(item, "command", action.command) ||
        !optionalString(item, "icon", action.icon))
      return std::nullopt;
    config.actions.push_back(std::move(action));
  }

  if (!optionalString(json, "hookToken", config.hookToken)) return std::nullopt;
  return config;
}

ZidazConfig ZidazConfig::load(const std::filesystem::path& supportFolder) {
  auto file = fileURL(supportFolder);
  auto bytes = readFile(file);
  if (bytes) {
    if (auto json = parseJSON(*bytes))
      if (auto config = fromJSON(*json)) return *config;
    // Keep what the user had before it is replaced, so nothing is lost without a trace.
    auto rejected = file;
    rejected += ".rejected";
    (void)writeFileAtomically(rejected, *bytes, 0600);
  }
  ZidazConfig config = defaults();
  (void)config.save(supportFolder);
  return config;
}

bool ZidazConfig::save(const std::filesystem::path& supportFolder) const {
  std::error_code ignored;
  std::filesystem::create_directories(supportFolder, ignored);
  auto text = writePrettyJSON(toJSON());
  if (!text) return false;
  auto file = fileURL(supportFolder);
  // The temporary file is created with mode 0600, so the pairing key is never readable by others.
  bool written = writeFileAtomically(file, *text + "\n", 0600);
  ::chmod(file.c_str(), 0600);
  return written;
}

bool ZidazConfig::isHookToken(std::string_view token) {
  return token.size() == 48 &&
         std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

const std::string& ZidazConfig::ensureHookToken(const std::filesystem::path& supportFolder) {
  if (!hookToken || !isHookToken(*hookToken)) {
    hookToken = hexString(crypto::randomBytes(24));
    (void)save(supportFolder);
  }
  return *hookToken;
}

}  // namespace zidaz
