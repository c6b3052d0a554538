#include "base/property_list.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

std::string plist(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">)" +
         body + "</plist>\n";
}

TEST(PropertyList, ReadsEveryKindNestedAtAnyDepth) {
  auto value = parsePropertyList(plist(R"(
<dict>
  <key>Label</key><string>org.sample.agent &amp; co</string>
  <key>ProgramArguments</key>
  <array><string>/bin/tool</string><string>--flag</string><array/></array>
  <key>KeepAlive</key><false/>
  <key>RunAtLoad</key><true/>
  <key>StartInterval</key><integer> -3600 </integer>
  <key>Ratio</key><real>2.5</real>
  <key>When</key><date>2024-01-02T03:04:05Z</date>
  <key>Blob</key><data>
    AAEC
    Aw==
  </data>
  <key>Inner</key><dict><key>Empty</key><string></string><key>None</key><dict/></dict>
</dict>)"));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, JSON::parse(R"({
    "Label": "org.sample.agent & co",
    "ProgramArguments": ["/bin/tool", "--flag", []],
    "KeepAlive": false, "RunAtLoad": true, "StartInterval": -3600, "Ratio": 2.5,
    "When": "2024-01-02T03:04:05Z", "Blob": "AAECAw==",
    "Inner": {"Empty": "", "None": {}}})"));
  EXPECT_TRUE((*value)["StartInterval"].is_number_integer());
}

TEST(PropertyList, RootNeedNotBeADictionary) {
  EXPECT_EQ(parsePropertyList(plist("<array><integer>1</integer></array>")), JSON::parse("[1]"));
  EXPECT_EQ(parsePropertyList(plist("<string>x</string>")), JSON("x"));
}

TEST(PropertyList, UnreadableForms) {
  const char* cases[] = {
      "bplist00\x01\x02",                                                    // binary
      "<plist><dict><key>a</key></plist>",                                   // does not parse
      "<root><dict/></root>",                                                // not a plist
      R"(<plist version="1.0"><dict/><dict/></plist>)",                      // two roots
      R"(<plist><dict><string>no key</string></dict></plist>)",              // value without key
      R"(<plist><dict><key>a</key></dict></plist>)",                         // key without value
      R"(<plist><dict><key>a</key><key>b</key><true/></dict></plist>)",      // two keys
      R"(<plist><array><key>a</key></array></plist>)",                       // key in an array
      R"(<plist><dict><key>a</key><integer>12x</integer></dict></plist>)",   // bad integer
      R"(<plist><dict><key>a</key><real>inf</real></dict></plist>)",         // not finite
      R"(<plist><dict><key>a</key><color>red</color></dict></plist>)",       // unknown element
      R"(<plist><string>a<string>b</string></string></plist>)",              // element in a scalar
      "",
  };
  for (const char* text : cases) EXPECT_FALSE(parsePropertyList(text)) << text;
}

TEST(PropertyList, ExternalEntitiesAreNotLoaded) {
  auto value = parsePropertyList(R"(<?xml version="1.0"?>
<!DOCTYPE plist [<!ENTITY secret SYSTEM "file:///etc/hostname">]>
<plist><string>&secret;</string></plist>)");
  // The reference is skipped or refused, but the file's contents never appear.
  if (value) {
    EXPECT_EQ(*value, JSON(""));
  }
}

TEST(PropertyList, MissingFileIsUnreadable) {
  EXPECT_FALSE(readPropertyList("/nonexistent/Info.plist"));
}

}  // namespace
}  // namespace zidaz
