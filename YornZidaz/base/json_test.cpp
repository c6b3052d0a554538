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

// Values nested ten thousand levels deep parse without trouble, but copying one
// overflows the stack; so nesting beyond the bound is malformed before parsing.
TEST(ParseJSON, BoundsTheNestingDepth) {
  auto nested = [](size_t depth, std::string_view open, std::string_view close) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  std::optional<JSON> deepest = parseJSON(nested(kMaxJSONDepth, "[", "]"));
  ASSERT_TRUE(deepest);
  JSON copy = *deepest;  // what the readers of bodies do with their parts
  EXPECT_EQ(copy, *deepest);
  EXPECT_TRUE(parseJSON(nested(kMaxJSONDepth - 1, R"({"a":)", "}")));
  for (size_t depth : {kMaxJSONDepth + 1, size_t{10'000}, size_t{131'072}}) {
    EXPECT_EQ(parseJSON(nested(depth, "[", "]")), std::nullopt) << depth;
    EXPECT_EQ(parseJSON(nested(depth, R"({"a":)", "}")), std::nullopt) << depth;
  }
  // Brackets inside strings, escaped quotes among them, are text, not nesting.
  const std::string brackets = std::string(R"({"s":"\")") + std::string(10'000, '[') + R"(","t":"\\"})";
  std::optional<JSON> text = parseJSON(brackets);
  ASSERT_TRUE(text);
  EXPECT_EQ((*text)["s"].get<std::string>().size(), 10'001u);
  // Closing brackets that close nothing do not lower the count below zero.
  EXPECT_EQ(parseJSON(std::string(600, ']') + nested(kMaxJSONDepth + 1, "[", "]")), std::nullopt);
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
