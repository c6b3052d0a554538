#include "platform/standin/standin_mac.h"

#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "platform/testing/write_text.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

using test_support::writeText;

class StandInMacTest : public ::testing::Test {
 protected:
  ManualClock clock;
  Journal journal{clock};
  TemporaryFolder folder;
  std::filesystem::path file = folder.path() / "mac.json";
};

TEST_F(StandInMacTest, WithoutAFileTheBuiltInLaptopStandsIn) {
  StandInMac mac(journal, std::nullopt);
  JSON description = mac.description();
  EXPECT_EQ(description, StandInMac::defaultDescription());
  EXPECT_EQ(description["systemVersion"], "14.5");
  EXPECT_EQ(description["application"]["bundlePath"], "/Applications/Vantrel Zidaz.app");
}

TEST_F(StandInMacTest, AFileThatCannotBeReadAtFirstGivesTheBuiltInLaptop) {
  for (const char* content : {"", "{\"name\": ", "[\"not\", \"an object\"]"}) {
    SCOPED_TRACE(content);
    if (*content) writeText(file, content);
    else std::filesystem::remove(file);
    ::testing::internal::CaptureStderr();
    StandInMac mac(journal, file);
    EXPECT_EQ(mac.description(), StandInMac::defaultDescription());
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
  }
}

TEST_F(StandInMacTest, ReadsTheFileAgainWhenItChanges) {
  writeText(file, R"({"name": "Anna's Mac", "paths": {"root": "/tmp/a"}})");
  StandInMac mac(journal, file);
  EXPECT_EQ(mac.description()["name"], "Anna's Mac");

  mac.change([](JSON& model) { model["paths"]["root"] = "/tmp/b"; });
  EXPECT_EQ(mac.section("paths"), (JSON{{"root", "/tmp/b"}})) << "an effect applies to the model";

  ::testing::internal::CaptureStderr();
  writeFileAtomically(file, R"({"name": "Renamed"})");
  EXPECT_EQ(mac.description(), (JSON{{"name", "Renamed"}})) << "the changed file replaces the model";
  ::testing::internal::GetCapturedStderr();
}

TEST_F(StandInMacTest, ABrokenFileKeepsTheModelAndIsReportedOnce) {
  writeText(file, R"({"name": "Good"})");
  StandInMac mac(journal, file);
  mac.change([](JSON& model) { model["locked"] = true; });

  ::testing::internal::CaptureStderr();
  writeText(file, R"({"name": "Half-written)");
  EXPECT_EQ(mac.description(), (JSON{{"name", "Good"}, {"locked", true}}));
  EXPECT_EQ(mac.description(), (JSON{{"name", "Good"}, {"locked", true}}));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

  ::testing::internal::CaptureStderr();
  std::filesystem::remove(file);
  EXPECT_EQ(mac.description()["name"], "Good") << "a removed file keeps the model too";
  writeText(file, R"({"name": "Fixed"})");
  EXPECT_EQ(mac.description(), (JSON{{"name", "Fixed"}}));
  ::testing::internal::GetCapturedStderr();
}

TEST_F(StandInMacTest, SectionsThatAreMissingOrNotObjectsReadAsEmpty) {
  StandInMac mac = StandInMac::fromDescription(journal, {{"paths", "oops"}, {"hostNames", {{"computerName", "X"}}}});
  EXPECT_EQ(mac.section("hostNames"), (JSON{{"computerName", "X"}}));
  EXPECT_EQ(mac.section("paths"), JSON::object());
  EXPECT_EQ(mac.section("displays"), JSON::object());
  EXPECT_EQ(StandInMac::fromDescription(journal, JSON::array()).description(), JSON::object());
}

}  // namespace
}  // namespace zidaz
