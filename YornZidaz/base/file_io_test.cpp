#include "base/file_io.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// A fresh folder per test, removed afterwards, so tests can run side by side.
class FileIOTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(testing::TempDir()) / "zidaz-file-io-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  fs::path folder_;
};

// Sets the process umask for the lifetime of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST_F(FileIOTest, CreatesWithExactlyTheGivenMode) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  // A permissive umask must not widen a secret's mode, and a strict one must not narrow a shared file's.
  const Case cases[] = {{0, 0600}, {0, 0644}, {077, 0644}, {022, 0640}};
  for (const Case& c : cases) {
    fs::path path = folder_ / ("file-" + std::to_string(c.mode) + "-" + std::to_string(c.umask));
    {
      ScopedUmask mask(c.umask);
      ASSERT_TRUE(writeFileAtomically(path, "content", c.mode));
    }
    EXPECT_EQ(modeOf(path), c.mode) << "umask " << std::oct << c.umask;
    EXPECT_EQ(readFile(path), "content");
  }
}

TEST_F(FileIOTest, ReplacesAnExistingFileAndLeavesNoTemporary) {
  fs::path path = folder_ / "settings.json";
  ASSERT_TRUE(writeFileAtomically(path, "old and longer", 0644));
  ASSERT_TRUE(writeFileAtomically(path, "new\0bytes"sv, 0600));
  EXPECT_EQ(readFile(path), std::string("new\0bytes"sv));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(FileIOTest, FailsWithoutTouchingAnything) {
  fs::path missingFolder = folder_ / "missing";
  EXPECT_FALSE(writeFileAtomically(missingFolder / "file", "content"));
  EXPECT_FALSE(fs::exists(missingFolder));

  // The rename step fails when the target is a folder; the folder stays as it was.
  fs::path target = folder_ / "target";
  fs::create_directory(target);
  ASSERT_TRUE(writeFileAtomically(target / "inside", "kept"));
  EXPECT_FALSE(writeFileAtomically(target, "content"));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(readFile(target / "inside"), "kept");
  EXPECT_EQ(entries(), std::vector<std::string>{"target"});
}

TEST_F(FileIOTest, ReadsWholeRegularFilesOnly) {
  EXPECT_EQ(readFile(folder_ / "missing"), std::nullopt);
  EXPECT_EQ(readFile(folder_), std::nullopt);

  fs::path empty = folder_ / "empty";
  ASSERT_TRUE(writeFileAtomically(empty, ""));
  EXPECT_EQ(readFile(empty), "");

  // Larger than one read, with every byte value.
  std::string large;
  for (size_t i = 0; i < 200'000; ++i) large.push_back(static_cast<char>(i * 7 % 256));
  fs::path big = folder_ / "big";
  ASSERT_TRUE(writeFileAtomically(big, large));
  std::optional<std::string> read = readFile(big);
  ASSERT_TRUE(read);
  EXPECT_TRUE(*read == large) << "read " << read->size() << " of " << large.size() << " bytes";
}

}  // namespace
}  // namespace zidaz
