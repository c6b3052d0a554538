#include "zidaz/hubs/action_body.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

TEST(ActionBody, MissingId) {
  for (const char* text : {"not json", "[]", "{}", R"({"id": 5})", R"("volume.set")", ""})
    EXPECT_FALSE(ActionBody::read(text)) << text;
  EXPECT_EQ(ActionBody::read(R"({"id": "x"})")->id, "x");
}

TEST(ActionBody, ValueIsAnIntegerOrAbsent) {
  struct Case {
    const char* value;
    std::optional<int64_t> read;
  } cases[] = {
      {"5", 5},          {"-5", -5},       {"2.9", 2},       {"-2.9", -2},
      {"true", 1},       {"false", 0},     {"\"5\"", {}},    {"null", {}},
      {"[1]", {}},       {"9223372036854775807", INT64_MAX}, {"9223372036854775808", {}},
      {"1e300", {}},     {"-9223372036854775808", INT64_MIN}, {"9.3e18", {}},
  };
  for (const auto& c : cases) {
    auto body = ActionBody::read(std::string(R"({"id":"a","value":)") + c.value + "}");
    ASSERT_TRUE(body) << c.value;
    EXPECT_EQ(body->value, c.read) << c.value;
  }
}

TEST(ActionBody, IdentifiersAndProcessIDs) {
  struct Case {
    const char* display;
    std::optional<uint32_t> read;
  } cases[] = {{"0", 0u}, {"4294967295", 4294967295u}, {"4294967296", {}}, {"-1", {}},
               {"1.5", {}}, {"7.0", 7u}, {"\"7\"", {}}};
  for (const auto& c : cases) {
    auto body = ActionBody::read(std::string(R"({"id":"a","display":)") + c.display + ",\"window\":" + c.display + "}");
    EXPECT_EQ(body->display, c.read) << c.display;
    EXPECT_EQ(body->window, c.read) << c.display;
  }
  EXPECT_EQ(ActionBody::read(R"({"id":"a","value":2147483647})")->valueAsProcessID(), 2147483647);
  EXPECT_FALSE(ActionBody::read(R"({"id":"a","value":2147483648})")->valueAsProcessID());
  EXPECT_FALSE(ActionBody::read(R"({"id":"a","value":-2147483649})")->valueAsProcessID());
  EXPECT_EQ(ActionBody::read(R"({"id":"a","value":4294967295})")->valueAsDeviceID(), 4294967295u);
  EXPECT_FALSE(ActionBody::read(R"({"id":"a","value":-1})")->valueAsDeviceID());
}

TEST(ActionBody, WrongTypesCountAsAbsent) {
  auto wrong = ActionBody::read(
      R"({"id":"a","name":1,"side":[],"text":false,"plan":[{"a":1},2],"actions":{},"ids":["x",3],"on":1,"answers":{"q":1}})");
  ASSERT_TRUE(wrong);
  EXPECT_FALSE(wrong->name);
  EXPECT_FALSE(wrong->side);
  EXPECT_FALSE(wrong->text);
  EXPECT_FALSE(wrong->plan);
  EXPECT_FALSE(wrong->actions);
  EXPECT_FALSE(wrong->ids);
  EXPECT_FALSE(wrong->on);
  EXPECT_FALSE(wrong->answers);

  auto right = ActionBody::read(
      R"({"id":"a","name":"n","side":"left","text":"t","plan":[{"a":1}],"actions":[],"ids":["x"],"on":true,"answers":{"q":"yes"}})");
  EXPECT_EQ(right->name, "n");
  EXPECT_EQ(right->side, "left");
  EXPECT_EQ(right->text, "t");
  EXPECT_EQ(right->plan->size(), 1u);
  EXPECT_TRUE(right->actions->empty());
  EXPECT_EQ(right->ids, std::vector<std::string>{"x"});
  EXPECT_EQ(right->on, true);
  EXPECT_EQ(right->answers->at("q"), "yes");
}

}  // namespace
}  // namespace zidaz
