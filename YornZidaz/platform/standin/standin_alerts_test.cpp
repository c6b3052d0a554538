#include "platform/standin/standin_alerts.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

const Alert kQuestion{"Move it?", "Why.", {"Move", "Quit"}};

TEST(StandInAlerts, ADescribedAnswerComesAtOnceOthersWaitInOrder) {
  ManualClock clock;
  Journal journal(clock, {.keepEntries = true});
  StandInMac mac = StandInMac::fromDescription(
      journal, {{"alerts", {{"answers", {{"Move it?", "Quit"}, {"Other", "No such button"}}}}}});
  StandInAlerts alerts(mac, journal);
  std::vector<size_t> answers;
  alerts.show(kQuestion, [&](size_t button) { answers.push_back(button); });
  EXPECT_EQ(answers, std::vector<size_t>{1});
  EXPECT_FALSE(alerts.waiting());

  // An answer naming no button of the alert leaves it waiting, as does an alert the section does not name.
  alerts.show({"Other", "", {"OK"}}, [&](size_t button) { answers.push_back(10 + button); });
  alerts.show({"Third", "", {"A", "B"}}, [&](size_t button) { answers.push_back(20 + button); });
  ASSERT_TRUE(alerts.waiting());
  EXPECT_EQ(alerts.waiting()->message, "Other");
  EXPECT_FALSE(alerts.answer(size_t{1})) << "no second button";
  EXPECT_TRUE(alerts.answer(size_t{0}));
  EXPECT_FALSE(alerts.answer("C"));
  EXPECT_TRUE(alerts.answer("B"));
  EXPECT_FALSE(alerts.answer(size_t{0})) << "nothing waits";
  EXPECT_EQ(answers, (std::vector<size_t>{1, 10, 21}));

  const auto entries = journal.entries("alerts");
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].effect, "show");
  EXPECT_EQ(entries[0].details,
            (JSON{{"message", "Move it?"}, {"informative", "Why."}, {"buttons", JSON::array({"Move", "Quit"})}}));
  EXPECT_EQ(entries[1].details, (JSON{{"message", "Move it?"}, {"button", "Quit"}}));
  EXPECT_EQ(entries[5].details, (JSON{{"message", "Third"}, {"button", "B"}}));
}

}  // namespace
}  // namespace zidaz
