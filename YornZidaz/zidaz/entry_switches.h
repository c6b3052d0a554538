#pragma once

// The entry's command-line switches, tested in this order: "--selftest"
// anywhere; the first "--render-windows" that has an argument after it (the
// folder); "--pairing-link" anywhere; else the application starts. A switch
// matches only an argument exactly equal to it; argument 0 counts like any other.

#include <filesystem>
#include <string>
#include <vector>

namespace zidaz {

struct EntryChoice {
  enum class Mode { selfTest, renderWindows, pairingLink, application };
  Mode mode = Mode::application;
  std::string folder;  // for renderWindows
};

EntryChoice chooseEntry(const std::vector<std::string>& arguments);

// The folder argument of "--render-windows" as an absolute directory path: a
// relative one counts from `currentDirectory`; "." and ".." are resolved in
// the text alone, and the path carries no trailing separator (but "/").
std::filesystem::path windowsFolder(const std::string& argument, const std::filesystem::path& currentDirectory);

}  // namespace zidaz
