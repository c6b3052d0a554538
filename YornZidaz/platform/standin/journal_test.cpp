#include "platform/standin/journal.h"

#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "platform/testing/write_text.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

TEST(Journal, KeepsEntriesInOrderWithTheClocksTime) {
  ManualClock clock(1'700'000'000.5);
  Journal journal(clock, {.keepEntries = true});
  journal.record("application", "activate");
  clock.set(1'700'000'001.0);
  journal.record("audio", "setVolume", {{"volume", 0.25}});
  journal.record("application", "terminate");

  auto all = journal.entries();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].json(), (JSON{{"time", 1'700'000'000.5}, {"service", "application"}, {"effect", "activate"},
                                 {"details", JSON::object()}}));
  EXPECT_EQ(all[1].time, 1'700'000'001.0);
  EXPECT_EQ(all[1].details, (JSON{{"volume", 0.25}}));

  auto application = journal.entries("application");
  ASSERT_EQ(application.size(), 2u);
  EXPECT_EQ(application[0].effect, "activate");
  EXPECT_EQ(application[1].effect, "terminate");
  EXPECT_TRUE(journal.entries("display").empty());

  journal.clear();
  EXPECT_TRUE(journal.entries().empty());
}

TEST(Journal, AppendsOneCompactLinePerEntryToItsFile) {
  TemporaryFolder folder;
  auto file = folder.path() / "journal.jsonl";
  ManualClock clock(1'700'000'000.5);
  {
    Journal journal(clock, {.file = file});
    journal.record("application", "relaunch", {{"bundlePath", "/Applications/Vantrel Zidaz.app"}});
  }
  // A second journal on the same file adds to it, as a restarted agent does.
  Journal journal(clock, {.file = file, .keepEntries = true});
  journal.record("application", "terminate");
  journal.clear();
  EXPECT_EQ(readFile(file),
            "{\"details\":{\"bundlePath\":\"/Applications/Vantrel Zidaz.app\"},\"effect\":\"relaunch\","
            "\"service\":\"application\",\"time\":1700000000.5}\n"
            "{\"details\":{},\"effect\":\"terminate\",\"service\":\"application\",\"time\":1700000000.5}\n");
}

TEST(Journal, EchoesEachEntryAsOneLogLineWhenAsked) {
  ManualClock clock;
  Journal quiet(clock);
  Journal echoing(clock, {.echoToLog = true});
  ::testing::internal::CaptureStderr();
  quiet.record("application", "activate");
  echoing.record("displays", "setGamma", {{"display", 2}, {"table", "dim"}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Vantrel Zidaz: stand-in: displays setGamma {\"display\":2,\"table\":\"dim\"}\n");
}

TEST(Journal, AFileThatCannotBeWrittenStillKeepsTheEntries) {
  ManualClock clock;
  Journal journal(clock, {.file = "/nonexistent-folder/journal.jsonl", .keepEntries = true});
  ::testing::internal::CaptureStderr();
  journal.record("application", "activate");
  journal.record("application", "terminate");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(journal.entries().size(), 2u);
  EXPECT_EQ(log, "Vantrel Zidaz: stand-in: cannot append to the journal /nonexistent-folder/journal.jsonl\n")
      << "the failure is logged once, not for every entry";
}

TEST(Journal, WithoutKeepingEntriesWritesTheFileAndRefusesToListThem) {
  TemporaryFolder folder;
  auto file = folder.path() / "journal.jsonl";
  ManualClock clock(1'700'000'000.5);
  Journal journal(clock, {.file = file});
  journal.record("application", "activate");
  EXPECT_EQ(readFile(file),
            "{\"details\":{},\"effect\":\"activate\",\"service\":\"application\",\"time\":1700000000.5}\n");
  // An empty list would let a test that expects no effect pass without looking.
  EXPECT_THROW(journal.entries(), std::logic_error);
  EXPECT_THROW(journal.entries("application"), std::logic_error);
}

}  // namespace
}  // namespace zidaz
