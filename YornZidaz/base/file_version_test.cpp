#include "base/file_version.h"

#include "base/file_io.h"
#include "base/temporary_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace zidaz {
namespace {

// Sets a file's modification time, so that two versions can differ in nothing else.
void setModified(const std::filesystem::path& file, time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(FileVersion, EachComparisonSeesWhatItPromises) {
  TemporaryFolder folder;
  auto file = folder.path() / "data.json";
  EXPECT_EQ(FileVersion::of(file), std::nullopt) << "a missing file has no version";

  ASSERT_TRUE(writeFileAtomically(file, "{\"a\":1}"));
  setModified(file, 1'700'000'000, 250);
  auto first = FileVersion::of(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 7u);
  EXPECT_EQ(first->modifiedSeconds, 1'700'000'000);
  EXPECT_EQ(first->modifiedNanoseconds, 250);

  // Replaced by a file of the same size and time: only the identity tells.
  ASSERT_TRUE(writeFileAtomically(file, "{\"b\":2}"));
  setModified(file, 1'700'000'000, 250);
  auto replaced = FileVersion::of(file);
  ASSERT_TRUE(replaced);
  EXPECT_NE(*replaced, *first);
  EXPECT_TRUE(replaced->sameSizeAndTime(*first));

  // Grown in place, its time set back: the size tells, the time alone does not.
  std::ofstream(file, std::ios::app) << "\n";
  setModified(file, 1'700'000'000, 250);
  auto grown = FileVersion::of(file);
  ASSERT_TRUE(grown);
  EXPECT_FALSE(grown->sameSizeAndTime(*replaced));
  EXPECT_TRUE(grown->sameModificationTime(*replaced));

  // A nanosecond later is another time.
  setModified(file, 1'700'000'000, 251);
  EXPECT_FALSE(FileVersion::of(file)->sameModificationTime(*grown));
}

}  // namespace
}  // namespace zidaz
