#include "zidaz/zidaz_config.h"

#include "base/encoding.h"
#include "base/file_io.h"
#include "base/temporary_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zidaz {
namespace {

mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

class ZidazConfigTest : public ::testing::Test {
 protected:
  TemporaryFolder home;
  std::filesystem::path support() const { return home.path() / "Library/Application Support/YornZidaz"; }
  std::filesystem::path file() const { return ZidazConfig::fileURL(support()); }

  void write(const std::string& text) {
    std::filesystem::create_directories(support());
    ASSERT_TRUE(writeFileAtomically(file(), text));
  }
};

TEST_F(ZidazConfigTest, FirstRunCreatesFolderAndDefaults) {
  ::umask(022);
  ZidazConfig config = ZidazConfig::load(support());
  EXPECT_EQ(config.port, 8787);
  EXPECT_EQ(config.key.size(), 44u);
  EXPECT_EQ(base64Decode(config.key)->size(), 32u);
  ASSERT_EQ(config.actions.size(), 1u);
  EXPECT_EQ(config.actions[0], defaultCustomAction());
  EXPECT_FALSE(config.hookToken);

  EXPECT_EQ(modeOf(file()), 0600u);
  auto stored = parseJSON(*readFile(file()));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->contains("hookToken"));
  EXPECT_EQ((*stored)["actions"][0]["command"], "pmset displaysleepnow");
  // Loading again reads the same file and writes nothing new.
  EXPECT_EQ(ZidazConfig::load(support()), config);
}

TEST_F(ZidazConfigTest, UnusableFilesAreReplacedAndKeptAside) {
  const std::string valid = R"({"port": 9000, "key": "abc", "actions": []})";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"port out of range", R"({"port": 70000, "key": "abc", "actions": []})"},
      {"port zero", R"({"port": 0, "key": "abc", "actions": []})"},
      {"negative port", R"({"port": -1, "key": "abc", "actions": []})"},
      {"fractional port", R"({"port": 80.5, "key": "abc", "actions": []})"},
      {"port as text", R"({"port": "8787", "key": "abc", "actions": []})"},
      {"no actions", R"({"port": 9000, "key": "abc"})"},
      {"no key", R"({"port": 9000, "actions": []})"},
      {"action without command", R"({"port": 9000, "key": "k", "actions": [{"id":"a","title":"t","kind":"shell"}]})"},
      {"icon of the wrong type", R"({"port": 9000, "key": "k", "actions": [{"id":"a","title":"t","kind":"shell","command":"c","icon":1}]})"},
      {"hook token of the wrong type", R"({"port": 9000, "key": "k", "actions": [], "hookToken": 5})"},
      {"not JSON", "{port"},
      {"a list", "[]"},
  };
  for (const auto& c : cases) {
    write(c.text);
    ZidazConfig config = ZidazConfig::load(support());
    EXPECT_EQ(config.port, 8787) << c.name;
    EXPECT_EQ(config.key.size(), 44u) << c.name;
    EXPECT_EQ(readFile(std::filesystem::path(file()) += ".rejected"), c.text) << c.name;
    auto stored = ZidazConfig::fromJSON(*parseJSON(*readFile(file())));
    ASSERT_TRUE(stored) << c.name;
    EXPECT_EQ(*stored, config) << c.name;
  }
  write(valid);
  EXPECT_EQ(ZidazConfig::load(support()).port, 9000);
}

TEST_F(ZidazConfigTest, ExtraKeysAreDroppedAndMissingIconStaysMissing) {
  write(R"({"port": 9000, "key": "k", "extra": true,
            "actions": [{"id":"a","title":"T","kind":"url","command":"https://example.com/a/b"}]})");
  ZidazConfig config = ZidazConfig::load(support());
  EXPECT_EQ(config.port, 9000);
  ASSERT_EQ(config.actions.size(), 1u);
  EXPECT_FALSE(config.actions[0].icon);
  ASSERT_TRUE(config.save(support()));
  std::string text = *readFile(file());
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("icon"), std::string::npos);
  EXPECT_NE(text.find("https://example.com/a/b"), std::string::npos);  // slashes written plain
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file()) += ".rejected"));
}

TEST_F(ZidazConfigTest, HookTokenIsMadeOnceWhenMissingOrEmpty) {
  write(R"({"port": 9000, "key": "k", "actions": [], "hookToken": ""})");
  ZidazConfig config = ZidazConfig::load(support());
  std::string token = config.ensureHookToken(support());
  EXPECT_EQ(token.size(), 48u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ZidazConfig::load(support()).hookToken, token);
  EXPECT_EQ(config.ensureHookToken(support()), token);
}

// The token is written into a shell script, so only a token of the agent's own shape stays.
TEST_F(ZidazConfigTest, HookTokenOfAnotherShapeIsReplaced) {
  const std::string good(48, 'a');
  const std::string replaced[] = {"tok", std::string(48, 'A'), std::string(47, 'a'), std::string(49, 'a'),
                                  std::string(46, 'a') + "\"$", std::string(47, 'a') + "'"};
  for (const auto& stored : replaced) {
    ZidazConfig config = ZidazConfig::defaults();
    config.hookToken = stored;
    std::string token = config.ensureHookToken(support());
    EXPECT_NE(token, stored);
    EXPECT_TRUE(ZidazConfig::isHookToken(token)) << token;
    EXPECT_EQ(ZidazConfig::load(support()).hookToken, token);
  }
  ZidazConfig config = ZidazConfig::defaults();
  config.hookToken = good;
  EXPECT_EQ(config.ensureHookToken(support()), good);
}

TEST_F(ZidazConfigTest, SaveReportsAFolderThatCannotBeWritten) {
  std::filesystem::create_directories(home.path() / "blocked");
  std::filesystem::path folder = home.path() / "blocked" / "file";
  ASSERT_TRUE(writeFileAtomically(folder, "not a folder"));
  EXPECT_FALSE(ZidazConfig::defaults().save(folder));
}

}  // namespace
}  // namespace zidaz
