#include "platform/standin/standin_announcer.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

class StandInAnnouncerTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  Journal journal{dispatcher.clock(), {.keepEntries = true}};
  std::vector<std::string> events;

  Announcer::Events recording(const std::string& tag) {
    return {.added = [this, tag](const std::string& endpoint) { events.push_back(tag + " added " + endpoint); },
            .removed = [this, tag] { events.push_back(tag + " removed"); }};
  }
};

TEST_F(StandInAnnouncerTest, HeldBackRegistrationsReportOnlyWhenToldAndNeverAfterCancel) {
  StandInMac mac = StandInMac::fromDescription(journal, {{"announcer", {{"registers", false}}}});
  StandInAnnouncer announcer(mac, journal);
  auto announcement =
      announcer.announce({"Studio", "_drumel._tcp", "", 8787, {{"v", "1"}}}, dispatcher.main(), recording("a"));
  dispatcher.runUntilIdle();
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(journal.entries("announcer").size(), 1u);
  EXPECT_EQ(journal.entries("announcer")[0].effect, "register");
  EXPECT_EQ(journal.entries("announcer")[0].details,
            (JSON{{"name", "Studio"}, {"type", "_drumel._tcp"}, {"domain", ""}, {"port", 8787}, {"txt", {{"v", "1"}}}}));

  ASSERT_TRUE(announcer.reportAdded());
  EXPECT_TRUE(events.empty()) << "events run on the queue, not inside the call";
  dispatcher.runUntilIdle();
  EXPECT_EQ(events, std::vector<std::string>{"a added Studio._drumel._tcp.local."});

  // A report already queued when the announcement is cancelled never arrives.
  ASSERT_TRUE(announcer.reportRemoved());
  announcement->cancel();
  dispatcher.runUntilIdle();
  EXPECT_EQ(events.size(), 1u);
  EXPECT_FALSE(announcer.reportRemoved());
  EXPECT_FALSE(announcer.registrations()[0].live);
  EXPECT_EQ(journal.entries("announcer").back().effect, "cancel");
}

TEST_F(StandInAnnouncerTest, ReportsAddedByItselfAndTargetsTheNewestLiveRegistration) {
  StandInMac mac = StandInMac::fromDescription(journal, JSON::object());
  StandInAnnouncer announcer(mac, journal);
  auto first = announcer.announce({"Studio", "_drumel._tcp", "", 1, {}}, dispatcher.main(), recording("a"));
  auto second = announcer.announce({"Studio", "_drumel._tcp", "example.org", 2, {}}, dispatcher.main(), recording("b"));
  dispatcher.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"a added Studio._drumel._tcp.local.",
                                              "b added Studio._drumel._tcp.example.org."}));
  events.clear();
  announcer.reportRemoved();
  second.reset();  // gone without cancel(): no longer live, and nothing in the journal
  announcer.reportRemoved();
  dispatcher.runUntilIdle();
  EXPECT_EQ(events, std::vector<std::string>{"a removed"}) << "b's removal was still queued when b went";
  EXPECT_EQ(journal.entries("announcer").size(), 2u);
}

}  // namespace
}  // namespace zidaz
