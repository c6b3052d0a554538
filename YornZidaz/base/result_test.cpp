#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zidaz {
namespace {

Result<int> half(int value) {
  if (value % 2 != 0) return Failure("An odd number has no whole half.");
  return Result<int>::success(value / 2);
}

Result<void> check(bool good) {
  if (!good) return Failure("The check failed.");
  return Result<void>::success();
}

TEST(Result, HoldsAValueOrTheSentenceOfItsFailure) {
  Result<int> four = half(8);
  ASSERT_TRUE(four.ok());
  EXPECT_TRUE(static_cast<bool>(four));
  EXPECT_EQ(four.value(), 4);
  Result<int> odd = half(7);
  ASSERT_FALSE(odd.ok());
  EXPECT_FALSE(static_cast<bool>(odd));
  EXPECT_EQ(odd.error(), "An odd number has no whole half.");
  EXPECT_EQ(Result<int>::failure("Made by name.").error(), "Made by name.");

  EXPECT_TRUE(check(true).ok());
  Result<void> failed = check(false);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "The check failed.");
  EXPECT_EQ(Result<void>::failure("Made by name.").error(), "Made by name.");
}

TEST(Result, KeepsAStringValueApartFromAnErrorAndMovesOutMoveOnlyValues) {
  auto text = Result<std::string>::success("a value");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), "a value");
  auto error = Result<std::string>::failure("a failure");
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error(), "a failure");

  auto owned = Result<std::unique_ptr<int>>::success(std::make_unique<int>(7));
  std::unique_ptr<int> taken = std::move(owned).value();
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, 7);
}

}  // namespace
}  // namespace zidaz
