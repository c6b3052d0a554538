#pragma once

#include <filesystem>
#include <string_view>

namespace zidaz {

// macOS system locations ("/Applications", "/Library", "/usr/bin/pmset", ...)
// as they are found on this machine. The home folder is never mapped.
class PathMap {
 public:
  virtual ~PathMap() = default;
  // A folder or file of the Mac's system domain.
  virtual std::filesystem::path system(std::string_view macPath) const = 0;
  // A command-line tool by its macOS path: the tool itself where this machine
  // has one that behaves alike (/bin/sh), else its stand-in program.
  virtual std::filesystem::path tool(std::string_view macPath) const = 0;
};

}  // namespace zidaz
