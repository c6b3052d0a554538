#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

namespace zidaz::test_support {

// Writes a file in place, truncating it, as a person's editor may: the file
// keeps its identity, unlike a file replaced by writeFileAtomically.
inline void writeText(const std::filesystem::path& file, std::string_view text) {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << text;
}

}  // namespace zidaz::test_support
