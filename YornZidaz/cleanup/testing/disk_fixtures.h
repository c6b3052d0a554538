#pragma once

// What the disk tools' tests build trees with and measure them against: files
// of a given size, GNU du's own figure, and a clock that runs out on purpose.

#include "base/dispatch.h"
#include "base/json.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zidaz::testing {

// A file of `count` bytes, with the folders above it.
inline void writeBytes(const std::filesystem::path& file, size_t count) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(count, 'x');
}

// A file that takes `count` bytes on the disk without writing them (posix_fallocate), with the
// folders above it; false when the file system cannot reserve them.
inline bool allocateBytes(const std::filesystem::path& file, off_t count) {
  std::filesystem::create_directories(file.parent_path());
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool reserved = ::posix_fallocate(fd, 0, count) == 0;
  ::close(fd);
  return reserved;
}

// The output of GNU du for the command's arguments (the path last), read to the end.
inline std::string duOutput(const std::string& arguments) {
  std::string output;
  FILE* pipe = ::popen(("du " + arguments + " 2>/dev/null").c_str(), "r");
  if (!pipe) return output;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, got);
  ::pclose(pipe);
  return output;
}

// What `du -skx --exclude='*.photoslibrary'` prints for the path, as bytes; 0 when it prints nothing.
inline int64_t duBytes(const std::filesystem::path& path) {
  std::string output = duOutput("-skx --exclude='*.photoslibrary' '" + path.string() + "'");
  long long kib = 0;
  return std::sscanf(output.c_str(), "%lld", &kib) == 1 ? kib * 1024 : 0;
}

// The stand-in tools' calls that the journal file in the home folder holds, in order: each
// {"tool", "arguments"}.
inline std::vector<JSON> toolCalls(const std::filesystem::path& home) {
  std::vector<JSON> calls;
  std::ifstream journal(home / "journal.jsonl");
  for (std::string line; std::getline(journal, line);) {
    JSON entry = JSON::parse(line, nullptr, false);
    if (entry.is_object() && entry.value("service", "") == "tools")
      calls.push_back({{"tool", entry["effect"]}, {"arguments", entry["details"]["arguments"]}});
  }
  return calls;
}

// A monotonic reading that moves on by `step` every time it is read, so that any deadline passes.
// Safe to read from any thread, as a walk's helpers do.
class JumpingClock final : public Clock {
 public:
  explicit JumpingClock(double step) : step_(step) {}
  double now() const override { return 0; }
  double monotonic() const override { return reading_.fetch_add(step_) + step_; }

 private:
  const double step_;
  mutable std::atomic<double> reading_{0};
};

}  // namespace zidaz::testing
