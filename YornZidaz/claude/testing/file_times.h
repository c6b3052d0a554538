#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>

namespace zidaz {

// Sets a file's access and modification times to `seconds` and `nanoseconds` since 1970.
inline void setModified(const std::filesystem::path& file, int64_t seconds, long nanoseconds) {
  timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

}  // namespace zidaz
