#include "platform/user_defaults.h"

#include "platform/posix/file_user_defaults.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

struct TypedCase {
  const char* name;
  JSON stored;
  std::optional<std::string> string;
  std::optional<bool> boolean;
  std::optional<long long> integer;
  std::optional<double> real;
  bool isList;
};

TEST(UserDefaults, TypedReadsTreatOtherTypesAsAbsent) {
  const TypedCase cases[] = {
      {"text", "on", "on", std::nullopt, std::nullopt, std::nullopt, false},
      {"empty text", "", "", std::nullopt, std::nullopt, std::nullopt, false},
      {"true", true, std::nullopt, true, std::nullopt, std::nullopt, false},
      {"false", false, std::nullopt, false, std::nullopt, std::nullopt, false},
      {"zero", 0, std::nullopt, std::nullopt, 0, 0.0, false},
      {"negative", -7, std::nullopt, std::nullopt, -7, -7.0, false},
      {"largest", 9223372036854775807LL, std::nullopt, std::nullopt, 9223372036854775807LL, 9223372036854775807.0,
       false},
      {"beyond long long", 18446744073709551615ULL, std::nullopt, std::nullopt, std::nullopt, 18446744073709551615.0,
       false},
      {"fraction", 2.5, std::nullopt, std::nullopt, std::nullopt, 2.5, false},
      {"whole float", 3.0, std::nullopt, std::nullopt, std::nullopt, 3.0, false},
      {"list", JSON::array({1, "a"}), std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
      {"empty list", JSON::array(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
      {"object", JSON{{"a", 1}}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"null", nullptr, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileUserDefaults defaults;
    defaults.set("key", c.stored);
    EXPECT_EQ(defaults.string("key"), c.string);
    EXPECT_EQ(defaults.boolean("key"), c.boolean);
    EXPECT_EQ(defaults.integer("key"), c.integer);
    EXPECT_EQ(defaults.real("key"), c.real);
    EXPECT_EQ(defaults.list("key"), c.isList ? std::optional<JSON>(c.stored) : std::nullopt);
    // The value itself stays readable, so "wrong type" is told from "absent".
    EXPECT_EQ(defaults.value("key"), c.stored);
  }
}

TEST(UserDefaults, DatesStayApartFromNumbers) {
  FileUserDefaults defaults;
  defaults.setDate("when", 1'700'000'123.5);
  EXPECT_EQ(defaults.date("when"), 1'700'000'123.5);
  EXPECT_EQ(defaults.real("when"), std::nullopt);
  // A bare number, an object with more keys or a date that is not a number is no date.
  for (const JSON& stored : {JSON(1'700'000'000.0), JSON{{"date", 1}, {"x", 2}}, JSON{{"date", "today"}}, JSON("2026")}) {
    defaults.set("other", stored);
    EXPECT_EQ(defaults.date("other"), std::nullopt) << stored.dump();
  }
  EXPECT_EQ(defaults.date("missing"), std::nullopt);
}

TEST(UserDefaults, AbsentKeyReadsAsNothing) {
  FileUserDefaults defaults;
  EXPECT_EQ(defaults.value("missing"), std::nullopt);
  EXPECT_EQ(defaults.string("missing"), std::nullopt);
  EXPECT_EQ(defaults.boolean("missing"), std::nullopt);
  EXPECT_EQ(defaults.integer("missing"), std::nullopt);
  EXPECT_EQ(defaults.real("missing"), std::nullopt);
  EXPECT_EQ(defaults.list("missing"), std::nullopt);
}

}  // namespace
}  // namespace zidaz
