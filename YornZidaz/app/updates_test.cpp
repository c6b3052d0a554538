#include "app/updates.h"

#include "base/dispatch.h"
#include "base/text.h"
#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

using Updates::isNewer;
using Updates::Release;
using Updates::versionParts;

TEST(UpdatesTest, FeedURLRule) {
  struct Case {
    const char* text;
    bool feed;
  };
  const Case cases[] = {
      {"https://updates.vantrel.invalid/zidaz.json", true},
      {"https://updates.vantrel.invalid", true},
      {"https://10.0.0.2:8443/feed", true},
      {"http://updates.vantrel.invalid/zidaz.json", false},
      {"http:", false},
      {"https:", false},
      {"https://", false},
      {"https:///zidaz.json", false},
      {"https:updates.vantrel.invalid/zidaz.json", false},
      {"HTTPS://updates.vantrel.invalid/zidaz.json", false},
      {"https://updates vantrel/zidaz.json", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Updates::isFeedURL(c.text), c.feed) << c.text;
}

TEST(UpdatesTest, ValuesComeFromTheInfoPlist) {
  ManualDispatcher dispatcher;
  testing::TestMac described(dispatcher, {{"application",
                                           {{"info",
                                             {{"CFBundleShortVersionString", "1.4.2"},
                                              {"VantrelUpdateURL", "https://updates.vantrel.invalid/zidaz.json"}}}}}});
  EXPECT_EQ(Updates::currentVersion(described.application), "1.4.2");
  EXPECT_EQ(Updates::feedURL(described.application), "https://updates.vantrel.invalid/zidaz.json");

  // Values that are not strings count as missing.
  testing::TestMac wrongTypes(dispatcher, {{"application",
                                            {{"info", {{"CFBundleShortVersionString", 2}, {"VantrelUpdateURL", true}}}}}});
  EXPECT_EQ(Updates::currentVersion(wrongTypes.application), "");
  EXPECT_EQ(Updates::feedURL(wrongTypes.application), std::nullopt);

  testing::TestMac bare(dispatcher);
  EXPECT_EQ(Updates::currentVersion(bare.application), "");
  EXPECT_EQ(Updates::feedURL(bare.application), std::nullopt);

  // The built-in Mac's copy carries the build's version and no feed.
  testing::TestMac builtIn(dispatcher, StandInMac::defaultDescription());
  EXPECT_EQ(Updates::currentVersion(builtIn.application), ZIDAZ_VERSION);
  EXPECT_EQ(Updates::feedURL(builtIn.application), std::nullopt);
}

constexpr char kFeed[] = "https://updates.vantrel.invalid/download/version.json";

JSON document(JSON changes = JSON::object()) {
  JSON base = {{"version", "1.1.0"}, {"url", "https://updates.vantrel.invalid/download/Z-1.1.0.dmg"}};
  for (auto& [key, value] : changes.items()) {
    if (value.is_null())
      base.erase(key);
    else
      base[key] = value;
  }
  return base;
}

TEST(ReleaseTest, RequiredKeysDecideWhetherThereIsARelease) {
  struct Case {
    const char* name;
    JSON changes;
    bool release;
  };
  const Case cases[] = {
      {"plain", JSON::object(), true},
      {"no version", {{"version", nullptr}}, false},
      {"empty version", {{"version", ""}}, false},
      {"version a number", {{"version", 2}}, false},
      {"no url", {{"url", nullptr}}, false},
      {"url not a string", {{"url", 7}}, false},
      {"plain http", {{"url", "http://updates.vantrel.invalid/z.dmg"}}, false},
      {"scheme in capitals", {{"url", "HTTPS://updates.vantrel.invalid/z.dmg"}}, false},
      {"another host", {{"url", "https://elsewhere.invalid/z.dmg"}}, false},
      {"host in other case", {{"url", "https://Updates.vantrel.invalid/z.dmg"}}, false},
      {"not a URL", {{"url", "https://updates vantrel/z.dmg"}}, false},
      {"optional keys of wrong types", {{"sha256", 5}, {"size", "12"}, {"minimumSystem", 14}, {"notes", 3}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(Release::parse(document(c.changes), kFeed).has_value(), c.release) << c.name;
  EXPECT_EQ(Release::parse(JSON::array({document()}), kFeed), std::nullopt);
}

TEST(ReleaseTest, OptionalKeys) {
  const std::string upper(64, 'A'), lower(64, 'a');
  auto parsed = [](JSON changes) { return *Release::parse(document(std::move(changes)), kFeed); };
  EXPECT_EQ(parsed({{"sha256", upper}}).sha256, lower);
  EXPECT_EQ(parsed({{"sha256", std::string(63, 'a')}}).sha256, std::nullopt);
  EXPECT_EQ(parsed({{"sha256", std::string(65, 'a')}}).sha256, std::nullopt);
  // Counted in characters, not tested further.
  EXPECT_EQ(parsed({{"sha256", std::string(62, 'a') + "\u00e9z"}}).sha256, std::string(62, 'a') + "\u00e9z");

  EXPECT_EQ(parsed({{"size", 12.7}}).size, 12);
  EXPECT_EQ(parsed({{"size", 1048576}}).size, 1048576);
  EXPECT_EQ(parsed({{"size", -3.9}}).size, -3);
  EXPECT_EQ(parsed({{"size", "12"}}).size, std::nullopt);
  EXPECT_EQ(parsed({{"size", 1e300}}).size, std::nullopt);
  EXPECT_EQ(parsed({{"size", 18446744073709551615ULL}}).size, std::nullopt);
  EXPECT_EQ(parsed({{"size", 9223372036854775807LL}}).size, INT64_MAX);

  EXPECT_EQ(parsed({{"minimumSystem", "13.0"}}).minimumSystem, "13.0");
  EXPECT_EQ(parsed({}).minimumSystem, std::nullopt);

  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += i % 2 ? "e\u0301" : "x";  // half of them two code points
  const Release notes = parsed({{"notes", thousand}});
  EXPECT_EQ(characterCount(notes.notes), 400u);
  EXPECT_TRUE(thousand.starts_with(notes.notes));
  EXPECT_EQ(parsed({{"notes", 5}}).notes, "");

  // Equality covers every field.
  EXPECT_EQ(parsed({{"notes", "a"}}), parsed({{"notes", "a"}}));
  EXPECT_NE(parsed({{"notes", "a"}}), parsed({{"notes", "b"}}));
  EXPECT_NE(parsed({{"size", 1}}), parsed({}));
}

TEST(ReleaseTest, VersionsCompareByParts) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  const Case cases[] = {
      {"1.2", "1.2.0", false},  {"1.2.0", "1.2", false},   {"1.10", "1.9", true},    {"1.9", "1.10", false},
      {"2.0-beta", "2.0", false}, {"2.0", "2.0-beta", false}, {"", "0.0.1", false},  {"", "", false},
      {"0.0.1", "", true},      {"1..2", "1.2", false},    {".1.", "1", false},      {"1.+2", "1.2", false},
      {"1.-2", "1.0", false},   {"1.0", "1.-2", true},     {"1.2b", "1.0", false},   {"1. 2", "1.0", false},
      {"99999999999999999999", "1", false}, {"1.1.0", "1.0.9", true}, {"1.0.9", "1.1.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  EXPECT_EQ(versionParts("1..2."), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(versionParts("9223372036854775807.-9223372036854775808"),
            (std::vector<int64_t>{INT64_MAX, INT64_MIN}));
}

TEST(ReleaseTest, RunsHereComparesWithTheRunningMacOS) {
  ManualDispatcher dispatcher;
  struct Case {
    const char* system;
    std::optional<std::string> minimum;
    bool runs;
  };
  const Case cases[] = {
      {"14.0", "14", true},      {"14.0", "14.1", false}, {"14.0", std::nullopt, true},
      {"14.5", "14.5.0", true},  {"13.6.1", "14.0", false}, {"15.1", "99.0", false},
  };
  for (const Case& c : cases) {
    testing::TestMac mac(dispatcher, {{"systemVersion", c.system}});
    Release release = *Release::parse(document(), kFeed);
    release.minimumSystem = c.minimum;
    EXPECT_EQ(release.runsHere(mac.systemVersion), c.runs) << c.system << " " << c.minimum.value_or("-");
  }
}

}  // namespace
}  // namespace zidaz
