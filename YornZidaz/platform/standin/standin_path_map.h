#pragma once

#include "base/json.h"
#include "platform/path_map.h"
#include "platform/standin/standin_mac.h"

#include <filesystem>
#include <map>
#include <string>

namespace zidaz {

// The Mac's system locations on this machine. The "paths" section of the
// description may name a "root" folder: every system path is then found under
// it (root + "/Applications"), so a test seeds the Mac's folders as a fixture
// tree; without one, a system path is taken as it is.
//
// Tools that this machine has and that behave alike (sh, zsh, du, git, ps, kill,
// env) are this machine's programs, looked up once in its system folders (zsh
// falls back to sh). Every other tool is the stand-in program of the same file
// name in the stand-in tools folder.
class StandInPathMap final : public PathMap {
 public:
  static constexpr char kSection[] = "paths";
  static JSON defaultSection() { return JSON::object(); }

  // The stand-in tool programs as this build made them (platform/standin/tools).
  static std::filesystem::path defaultToolsFolder();

  StandInPathMap(StandInMac& mac, std::filesystem::path standInToolsFolder);

  std::filesystem::path system(std::string_view macPath) const override;
  std::filesystem::path tool(std::string_view macPath) const override;
  // The stand-in tools first on PATH, the journal file for the tools' own records, and the
  // description file the Mac is read from, when it has one.
  std::vector<std::string> toolEnvironment() const override;

 private:
  StandInMac& mac_;
  std::filesystem::path toolsFolder_;
  // macOS tool path → the program on this machine.
  std::map<std::string, std::filesystem::path, std::less<>> machineTools_;
};

}  // namespace zidaz
