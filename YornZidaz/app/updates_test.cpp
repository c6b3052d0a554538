#include "app/updates.h"

#include "base/dispatch.h"
#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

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

}  // namespace
}  // namespace zidaz
