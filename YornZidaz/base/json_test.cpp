#include "base/json.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zidaz {
namespace {

using namespace std::string_view_literals;

TEST(WriteJSON, SortsKeysAtEveryLevel) {
  JSON value = {{"b", 1}, {"a", {{"d", JSON::array({{{"z", 1}, {"y", 2}}})}, {"c", "x"}}}, {"B", true}};
  EXPECT_EQ(writeJSON(value), R"({"B":true,"a":{"c":"x","d":[{"y":2,"z":1}]},"b":1})");
}

TEST(WriteJSON, WritesTextAsIs) {
  struct Case {
    JSON value;
    std::string_view text;
  };
  const Case cases[] = {
      {"https://example.com/a", R"("https://example.com/a")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"line\nbreak \"quoted\" \\", R"("line\nbreak \"quoted\" \\")"},
      {"\x01", R"("\u0001")"},
  };
  for (const Case& c : cases) EXPECT_EQ(writeJSON(c.value), std::string(c.text));
}

TEST(WriteJSON, RefusesTextThatIsNotUTF8) {
  const JSON values[] = {
      "\xff",
      {{"key", "ok"}, {"nested", {"a\xc3"}}},
      {{"bad\xc0\xaf key", 1}},
  };
  for (const JSON& value : values) {
    EXPECT_EQ(writeJSON(value), std::nullopt);
    EXPECT_EQ(writePrettyJSON(value), std::nullopt);
  }
}

TEST(WritePrettyJSON, IndentsByTwoAndSortsKeys) {
  JSON value = {{"z", JSON::array({1})}, {"a", "/"}};
  EXPECT_EQ(writePrettyJSON(value), "{\n  \"a\": \"/\",\n  \"z\": [\n    1\n  ]\n}");
}

TEST(ParseJSON, ReadsValidText) {
  std::optional<JSON> value = parseJSON(R"(  {"a": [1, 2.5, true, null], "s": "\u00e9\/"}  )");
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["a"], JSON::parse("[1, 2.5, true, null]"));
  EXPECT_EQ((*value)["s"], "\xc3\xa9/");
  EXPECT_EQ(parseJSON("7"), JSON(7));
}

TEST(ParseJSON, RefusesMalformedTextWithoutThrowing) {
  const std::string deep(10000, '[');
  const std::string_view texts[] = {
      "",
      "   ",
      "{",
      R"({"a":})",
      "[1,]",
      "nul",
      R"({"a":1} x)",
      R"({"a":1}{"b":2})",
      "{'a':1}",
      "\"\xff\"",
      "\"unterminated",
      "1e400",
      "\0"sv,
      deep,
  };
  for (std::string_view text : texts) {
    std::optional<JSON> value;
    EXPECT_NO_THROW(value = parseJSON(text)) << testing::PrintToString(std::string(text.substr(0, 40)));
    EXPECT_EQ(value, std::nullopt) << testing::PrintToString(std::string(text.substr(0, 40)));
  }
}

TEST(TypedFields, TreatWrongTypesAsAbsent) {
  const JSON object = {{"s", "x"}, {"b", true}, {"n", 1}, {"z", nullptr}, {"bs", "true"}, {"o", JSON::object()}};
  EXPECT_EQ(stringField(object, "s"), "x");
  EXPECT_EQ(boolField(object, "b"), true);
  for (std::string_view key : {"b", "n", "z", "o", "missing"}) EXPECT_EQ(stringField(object, key), std::nullopt) << key;
  for (std::string_view key : {"s", "n", "z", "bs", "o", "missing"})
    EXPECT_EQ(boolField(object, key), std::nullopt) << key;

  // A value that is not an object has no fields at all.
  for (const JSON& other : {JSON::array({"s"}), JSON("s"), JSON()}) {
    EXPECT_EQ(stringField(other, "s"), std::nullopt);
    EXPECT_EQ(boolField(other, "s"), std::nullopt);
  }
}

}  // namespace
}  // namespace zidaz
