#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zidaz {

// The whole content of a regular file, or std::nullopt when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

// Writes `bytes` so that a reader sees either the old file or the whole new one:
// a temporary file beside the target, created with `mode` from the start (so a
// secret is never readable by others, not even for an instant), written, flushed
// and renamed over the target. Returns false when any step fails; the target is
// then untouched.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

}  // namespace zidaz
