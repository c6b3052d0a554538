#include "health/appcast.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zidaz {
namespace {

const OSVersion kSonoma{14, 5, 0};

// A feed of the given items.
std::string feed(const std::string& items) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
<channel><title>App</title>)" +
         items + "</channel></rss>";
}

std::string item(const std::string& inside) { return "<item><title>Release</title>" + inside + "</item>"; }

std::string enclosure(const std::string& attributes) {
  return R"(<enclosure url="https://example.com/App.zip" length="1" type="application/octet-stream" )" +
         attributes + "/>";
}

TEST(Appcast, BestEntryOfEachFeed) {
  struct Case {
    const char* name;
    std::string feed;
    std::optional<std::pair<std::string, std::string>> best;  // build, version to show
  };
  const Case cases[] = {
      {"elements", feed(item("<sparkle:version>110</sparkle:version><sparkle:shortVersionString>1.1</sparkle:shortVersionString>")),
       {{"110", "1.1"}}},
      {"enclosure attributes",
       feed(item(enclosure(R"(sparkle:version="1.10" sparkle:shortVersionString="1.10 beta")"))),
       {{"1.10", "1.10 beta"}}},
      {"greatest build numerically, not by text",
       feed(item("<sparkle:version>1.9</sparkle:version>") + item("<sparkle:version>1.10</sparkle:version>") +
            item("<sparkle:version>1.2</sparkle:version>")),
       {{"1.10", "1.10"}}},
      {"equal builds keep the earlier",
       feed(item("<sparkle:version>2.0</sparkle:version><sparkle:shortVersionString>first</sparkle:shortVersionString>") +
            item("<sparkle:version>2.0</sparkle:version><sparkle:shortVersionString>second</sparkle:shortVersionString>")),
       {{"2.0", "first"}}},
      {"a named channel is passed over",
       feed(item("<sparkle:version>300</sparkle:version><sparkle:channel>beta</sparkle:channel>") +
            item("<sparkle:version>200</sparkle:version>")),
       {{"200", "200"}}},
      {"only channels", feed(item("<sparkle:version>300</sparkle:version><sparkle:channel>beta</sparkle:channel>")),
       std::nullopt},
      {"a delta enclosure sets nothing",
       feed(item(enclosure(R"(sparkle:version="9" sparkle:deltaFrom="8")"))), std::nullopt},
      {"an enclosure for another system sets nothing",
       feed(item(enclosure(R"(sparkle:os="windows" sparkle:version="9")")) +
            item(enclosure(R"(sparkle:os="macos" sparkle:version="7")"))),
       {{"7", "7"}}},
      {"a minimum system above the Mac's",
       feed(item("<sparkle:version>5</sparkle:version><sparkle:minimumSystemVersion>15.0</sparkle:minimumSystemVersion>") +
            item("<sparkle:version>4</sparkle:version><sparkle:minimumSystemVersion>14.5</sparkle:minimumSystemVersion>")),
       {{"4", "4"}}},
      {"white space and line ends trimmed", feed(item("<sparkle:version>\n   42\t\n</sparkle:version>")), {{"42", "42"}}},
      {"the later of attribute and element wins",
       feed(item("<sparkle:version>1</sparkle:version>" + enclosure(R"(sparkle:version="2")"))), {{"2", "2"}}},
      {"names compare with their prefix as written",
       feed(R"(<item xmlns:s="http://www.andymatuschak.org/xml-namespaces/sparkle"><s:version>99</s:version></item>)" +
            item("<sparkle:version>3</sparkle:version>")),
       {{"3", "3"}}},
      {"an item without a build", feed(item("<sparkle:shortVersionString>1.0</sparkle:shortVersionString>")), std::nullopt},
      {"values outside an item", feed("<sparkle:version>9</sparkle:version>"), std::nullopt},
      {"an unfinished item is dropped by the next",
       feed("<item><sparkle:version>8</sparkle:version>" + item("<sparkle:version>1</sparkle:version>")),
       {{"1", "1"}}},  // the outer item never closes, so the XML breaks at the end
      {"broken after the first item",
       "<rss><channel>" + item("<sparkle:version>1.5</sparkle:version>") +
           "<item><sparkle:version>9</sparkle:version><oops></item></channel></rss>",
       {{"1.5", "1.5"}}},
      {"not XML", "{\"version\": 3}", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto best = Appcast::bestEntry(c.feed, kSonoma);
    ASSERT_EQ(best.has_value(), c.best.has_value()) << c.name;
    if (!best) continue;
    EXPECT_EQ(best->build, c.best->first) << c.name;
    EXPECT_EQ(best->version, c.best->second) << c.name;
  }
}

TEST(Appcast, EntriesKeepEveryField) {
  auto entries = Appcast::entries(feed(
      item("<sparkle:version>10</sparkle:version><sparkle:shortVersionString>1.0</sparkle:shortVersionString>"
           "<sparkle:minimumSystemVersion>13.0</sparkle:minimumSystemVersion><sparkle:channel>beta</sparkle:channel>") +
      item("")));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].build, "10");
  EXPECT_EQ(entries[0].version, "1.0");
  EXPECT_EQ(entries[0].needs, "13.0");
  EXPECT_EQ(entries[0].channel, "beta");
  EXPECT_EQ(entries[1].build, "");
}

// An entity from outside the feed is never loaded: neither a file nor an external DTD.
TEST(Appcast, NoExternalEntityIsRead) {
  const std::string withEntity = R"(<?xml version="1.0"?>
<!DOCTYPE rss SYSTEM "file:///etc/passwd" [<!ENTITY secret SYSTEM "file:///etc/hostname"><!ENTITY inner "7">]>
<rss><channel><item><sparkle:version>&secret;&inner;</sparkle:version></item></channel></rss>)";
  auto best = Appcast::bestEntry(withEntity, kSonoma);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->build, "7");  // the internal entity only
}

// Items straddle the reader's pieces; every one of them still counts.
TEST(Appcast, ALongFeedIsReadWhole) {
  std::string items;
  for (int index = 0; index < 3000; ++index)
    items += item("<description>" + std::string(97, 'd') + "</description><sparkle:version>" + std::to_string(index) +
                  "</sparkle:version>");
  const std::string longFeed = feed(items);
  ASSERT_GT(longFeed.size(), 4 * 64 * 1024u);
  EXPECT_EQ(Appcast::entries(longFeed).size(), 3000u);
  EXPECT_EQ(Appcast::bestEntry(longFeed, kSonoma)->build, "2999");
}

TEST(IsSystemAtLeast, AgainstTheRunningVersion) {
  struct Case {
    const char* version;
    std::optional<OSVersion> running;
    bool met;
  };
  const Case cases[] = {
      {"", std::nullopt, true},      {"", kSonoma, true},          {"14.5", kSonoma, true},
      {"14.5.1", kSonoma, false},    {"14.4.9", kSonoma, true},    {"15", kSonoma, false},
      {"14", kSonoma, true},         {"10.15.7", kSonoma, true},   {"14..6", kSonoma, false},
      {"14.x", kSonoma, true},       {"14.5.0.9", kSonoma, true},  {"13", std::nullopt, false},
      {"14.2.1", OSVersion{14, 2, 1}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(isSystemAtLeast(c.version, c.running), c.met) << c.version;
}

}  // namespace
}  // namespace zidaz
