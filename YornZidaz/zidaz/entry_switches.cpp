#include "zidaz/entry_switches.h"

#include <algorithm>

namespace zidaz {

EntryChoice chooseEntry(const std::vector<std::string>& arguments) {
  auto has = [&](const char* name) { return std::find(arguments.begin(), arguments.end(), name) != arguments.end(); };
  if (has("--selftest")) return {EntryChoice::Mode::selfTest, {}};
  auto render = std::find(arguments.begin(), arguments.end(), "--render-windows");
  if (render != arguments.end() && std::next(render) != arguments.end())
    return {EntryChoice::Mode::renderWindows, *std::next(render)};
  if (has("--pairing-link")) return {EntryChoice::Mode::pairingLink, {}};
  return {EntryChoice::Mode::application, {}};
}

std::filesystem::path windowsFolder(const std::string& argument, const std::filesystem::path& currentDirectory) {
  std::filesystem::path folder = (currentDirectory / argument).lexically_normal();
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

}  // namespace zidaz
