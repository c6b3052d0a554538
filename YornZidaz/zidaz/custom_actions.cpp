#include "zidaz/custom_actions.h"

#include "base/text.h"
#include "platform/path_map.h"
#include "platform/tool_runner.h"

#include <algorithm>

namespace zidaz {

namespace {

constexpr size_t kEntriesLookedAt = 40;
constexpr size_t kIdLength = 64;
constexpr size_t kTitleLength = 40;
constexpr size_t kCommandLength = 300;
constexpr size_t kOutputLength = 400;

std::optional<std::string> nonEmptyText(const JSON& entry, const char* key) {
  auto value = stringField(entry, key);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

bool isWebLink(const std::string& link) {
  // A link's scheme: letters, digits, "+", "-" and "." after a first letter, before ":".
  size_t colon = link.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(link[0]))) return false;
  std::string scheme = link.substr(0, colon);
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (scheme != "http" && scheme != "https") return false;
  // The rest must be a URL reference: no spaces or other characters a URL cannot hold.
  return std::none_of(link.begin(), link.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
           c == '{' || c == '|' || c == '}';
  });
}

}  // namespace

const CustomAction* findCustomAction(const std::vector<CustomAction>& actions, const std::string& id) {
  auto it = std::find_if(actions.begin(), actions.end(), [&](const CustomAction& a) { return a.id == id; });
  return it == actions.end() ? nullptr : &*it;
}

std::vector<CustomAction> savedCustomActions(const std::vector<CustomAction>& current, const std::vector<JSON>& entries) {
  std::vector<CustomAction> result;
  const size_t count = std::min(entries.size(), kEntriesLookedAt);
  for (size_t i = 0; i < count; ++i) {
    const JSON& entry = entries[i];
    if (entry.empty()) continue;
    auto id = nonEmptyText(entry, "id");
    if (!id) continue;
    auto icon = stringField(entry, "icon");
    if (const CustomAction* stored = findCustomAction(current, *id); stored && stored->kind == "shell") {
      CustomAction kept = *stored;
      if (auto title = nonEmptyText(entry, "title")) kept.title = characterPrefix(*title, kTitleLength);
      if (icon) kept.icon = icon;
      result.push_back(std::move(kept));
      continue;
    }
    auto kind = stringField(entry, "kind");
    auto title = nonEmptyText(entry, "title");
    auto command = nonEmptyText(entry, "command");
    if (!kind || (*kind != "shortcut" && *kind != "app" && *kind != "url") || !title || !command) continue;
    result.push_back({characterPrefix(*id, kIdLength), characterPrefix(*title, kTitleLength), *kind,
                      characterPrefix(*command, kCommandLength), icon});
  }
  return result;
}

CustomActionRun runCustomAction(const CustomAction& action, ToolRunner& tools, const PathMap& paths,
                                double timeLimit) {
  ToolRequest request;
  if (action.kind == "shortcut") {
    request.executable = paths.tool("/usr/bin/shortcuts");
    request.arguments = {"run", action.command};
  } else if (action.kind == "app") {
    request.executable = paths.tool("/usr/bin/open");
    request.arguments = {"-b", action.command};
  } else if (action.kind == "url") {
    if (!isWebLink(action.command)) return {false, "Only web links can be opened."};
    request.executable = paths.tool("/usr/bin/open");
    request.arguments = {action.command};
  } else {
    request.executable = paths.tool("/bin/zsh");
    request.arguments = {"-lc", action.command};
  }
  request.timeLimit = timeLimit;
  request.mergeErrors = true;
  request.environment = paths.toolEnvironment();

  ToolResult result = tools.run(request);
  if (!result.launched) return {false, trimUnicodeWhitespace(result.errors)};
  // The runner has ended the whole process group, children included.
  if (result.timedOut) return {false, "Timed out after 20 seconds"};
  std::string output = isValidUTF8(result.output) ? trimUnicodeWhitespace(result.output) : std::string();
  return {result.exitStatus == 0, characterPrefix(output, kOutputLength)};
}

}  // namespace zidaz
