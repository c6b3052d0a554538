#include "platform/posix/file_user_defaults.h"

#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "platform/testing/write_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <vector>

namespace zidaz {
namespace {

using test_support::writeText;

JSON fileContent(const std::filesystem::path& file) {
  auto text = readFile(file);
  if (!text) return "unreadable";
  return parseJSON(*text).value_or("unparsable");
}

TEST(FileUserDefaults, PersistsAcrossInstancesInAPrivatePrettyFile) {
  TemporaryFolder folder;
  // The folder of the file does not exist yet, as on a first start.
  auto file = folder.path() / "Preferences/yorn.zidaz.json";
  {
    FileUserDefaults defaults(file);
    defaults.set("drumel.macID", "A1B2");
    defaults.set("port", 7420);
    defaults.set("gone", true);
    defaults.remove("gone");
  }
  FileUserDefaults again(file);
  EXPECT_EQ(again.string("drumel.macID"), "A1B2");
  EXPECT_EQ(again.integer("port"), 7420);
  EXPECT_EQ(again.value("gone"), std::nullopt);

  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(readFile(file), "{\n  \"drumel.macID\": \"A1B2\",\n  \"port\": 7420\n}\n");
}

TEST(FileUserDefaults, SeesChangesMadeToTheFileAtTheNextRead) {
  struct Edit {
    const char* name;
    void (*apply)(const std::filesystem::path& file);
    std::optional<JSON> macID;
  };
  const Edit edits[] = {
      {"key deleted, file replaced",
       [](const std::filesystem::path& file) { writeFileAtomically(file, R"({"port": 7420})"); }, std::nullopt},
      {"value edited in place",
       [](const std::filesystem::path& file) { writeText(file, R"({"drumel.macID": "C3"})"); }, "C3"},
      // Same size, same inode: only the modification time tells.
      {"same size in place",
       [](const std::filesystem::path& file) {
         auto before = std::filesystem::last_write_time(file);
         std::string text = R"({"drumel.macID":"Z9Z9"})";
         text.resize(std::filesystem::file_size(file), ' ');
         writeText(file, text);
         std::filesystem::last_write_time(file, before - std::chrono::seconds(5));
       },
       "Z9Z9"},
      {"file deleted", [](const std::filesystem::path& file) { std::filesystem::remove(file); }, std::nullopt},
      {"file broken", [](const std::filesystem::path& file) { writeText(file, "{\"drumel.macID\": "); },
       std::nullopt},
  };
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.name);
    TemporaryFolder folder;
    auto file = folder.path() / "defaults.json";
    FileUserDefaults defaults(file);
    defaults.set("drumel.macID", "A1B2");
    ASSERT_EQ(fileContent(file), (JSON{{"drumel.macID", "A1B2"}}));
    edit.apply(file);
    EXPECT_EQ(defaults.value("drumel.macID"), edit.macID);
  }
}

TEST(FileUserDefaults, AWriteKeepsWhatAPersonAddedMeanwhile) {
  TemporaryFolder folder;
  auto file = folder.path() / "defaults.json";
  FileUserDefaults defaults(file);
  defaults.set("a", 1);
  writeText(file, R"({"a": 1, "addedByHand": "yes"})");
  defaults.set("b", 2);
  EXPECT_EQ(fileContent(file), (JSON{{"a", 1}, {"addedByHand", "yes"}, {"b", 2}}));
}

TEST(FileUserDefaults, StartsEmptyFromAMissingOrUndecodableFile) {
  for (const char* content : {"", "not json", "[1, 2]", "\"text\""}) {
    SCOPED_TRACE(content);
    TemporaryFolder folder;
    auto file = folder.path() / "defaults.json";
    if (*content) writeText(file, content);
    FileUserDefaults defaults(file);
    EXPECT_EQ(defaults.value("a"), std::nullopt);
    defaults.set("a", "x");
    EXPECT_EQ(fileContent(file), (JSON{{"a", "x"}}));
  }
}

TEST(FileUserDefaults, ConcurrentWritersLoseNothing) {
  TemporaryFolder folder;
  auto file = folder.path() / "defaults.json";
  FileUserDefaults defaults(file);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&defaults, t] {
      for (int i = 0; i < 20; ++i) {
        defaults.set("key" + std::to_string(t * 100 + i), i);
        (void)defaults.integer("key" + std::to_string(t * 100));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(fileContent(file).size(), 80u);
  EXPECT_EQ(FileUserDefaults(file).integer("key319"), 19);
}

}  // namespace
}  // namespace zidaz
