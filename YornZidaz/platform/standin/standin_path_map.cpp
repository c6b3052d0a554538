#include "platform/standin/standin_path_map.h"

#include <unistd.h>

namespace zidaz {

namespace {

// An executable program of this machine by its file name, searched in the
// system's own folders (never the agent's PATH, which the user controls).
std::optional<std::filesystem::path> machineProgram(std::string_view name) {
  for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin"}) {
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path StandInPathMap::defaultToolsFolder() { return ZIDAZ_STANDIN_TOOLS_DIR; }

StandInPathMap::StandInPathMap(StandInMac& mac, std::filesystem::path standInToolsFolder)
    : mac_(mac), toolsFolder_(std::move(standInToolsFolder)) {
  struct Alike {
    const char* macPath;
    const char* name;
    const char* fallback;  // another program that does as well, when there is one
  };
  constexpr Alike alike[] = {
      {"/bin/sh", "sh", nullptr},        {"/bin/zsh", "zsh", "sh"},     {"/usr/bin/du", "du", nullptr},
      {"/usr/bin/git", "git", nullptr},  {"/bin/ps", "ps", nullptr},    {"/bin/kill", "kill", nullptr},
      {"/usr/bin/env", "env", nullptr},
  };
  for (const auto& tool : alike) {
    auto program = machineProgram(tool.name);
    if (!program && tool.fallback) program = machineProgram(tool.fallback);
    // A tool this machine lacks keeps its macOS path, so running it fails as
    // it does on a Mac without it.
    machineTools_[tool.macPath] = program.value_or(tool.macPath);
  }
}

std::filesystem::path StandInPathMap::system(std::string_view macPath) const {
  auto root = stringField(mac_.section(kSection), "root");
  if (!root || root->empty()) return std::filesystem::path(macPath);
  // The path is made absolute and normal first, so ".." never leads out of the root.
  std::filesystem::path normal = (std::filesystem::path("/") / macPath).lexically_normal();
  return std::filesystem::path(*root) / normal.relative_path();
}

std::filesystem::path StandInPathMap::tool(std::string_view macPath) const {
  if (auto it = machineTools_.find(macPath); it != machineTools_.end()) return it->second;
  return toolsFolder_ / std::filesystem::path(macPath).filename();
}

std::vector<std::string> StandInPathMap::toolEnvironment() const {
  std::vector<std::string> entries;
  std::string path = "PATH=";
  path += toolsFolder_.string();
  path += ":/usr/local/bin:/usr/bin:/bin";
  entries.push_back(std::move(path));
  if (const auto& file = mac_.journal().file()) {
    std::string journal = "YORNZIDAZ_JOURNAL=";
    journal += file->string();
    entries.push_back(std::move(journal));
  }
  // The tools that answer from the description read the same file as the agent.
  if (const auto& file = mac_.descriptionFile()) {
    std::string description = "YORNZIDAZ_MAC=";
    description += file->string();
    entries.push_back(std::move(description));
  }
  return entries;
}

}  // namespace zidaz
