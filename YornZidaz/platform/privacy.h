#pragma once

#include <filesystem>

namespace zidaz {

// The Mac's privacy guard over the user's personal folders (Desktop, Documents,
// Downloads, Music, ...): the first read of such a folder makes the system ask
// the user, and a folder the user refused cannot be read, nor anything below
// it. This service stands for that guard, for the agent's disk tools.
//
// Threading: both calls may come from any thread. `askToRead` may block while
// the system shows its prompt, so it is never called on the main thread.
class Privacy {
 public:
  virtual ~Privacy() = default;
  // Asks to read this folder, as its first read does on a Mac (the system may
  // prompt the user and wait for the answer). True when reading is allowed.
  virtual bool askToRead(const std::filesystem::path& folder) = 0;
  // Whether reading this path is refused (it, or a folder above it, was
  // refused); never asks the user.
  virtual bool refusesRead(const std::filesystem::path& path) const = 0;
};

}  // namespace zidaz
