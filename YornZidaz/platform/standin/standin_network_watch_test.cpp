#include "platform/standin/standin_network_watch.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

TEST(StandInNetworkWatch, FirstUpdateAfterStartThenEveryReportedPath) {
  ManualDispatcher dispatcher;
  Journal journal(dispatcher.clock());
  StandInMac mac = StandInMac::fromDescription(journal, {{"network", {{"satisfied", false}}}});
  StandInNetworkWatch watch(mac);
  std::vector<PathStatus> first, second;

  auto monitor = watch.makePathMonitor();
  watch.changePath(PathStatus::unsatisfied);  // not started: nothing to tell
  monitor->start(dispatcher.main(), [&](const NetworkPath& path) { first.push_back(path.status); });
  EXPECT_TRUE(first.empty()) << "the first update runs on the queue";
  dispatcher.runUntilIdle();
  EXPECT_EQ(first, std::vector<PathStatus>{PathStatus::unsatisfied});

  watch.changePath(PathStatus::satisfied);
  watch.changePath(PathStatus::satisfied);  // reported again though unchanged
  dispatcher.runUntilIdle();
  EXPECT_EQ(first, (std::vector<PathStatus>{PathStatus::unsatisfied, PathStatus::satisfied, PathStatus::satisfied}));
  EXPECT_EQ(mac.section("network")["satisfied"], true);

  // A monitor started later begins with the status the model has now; a monitor that is gone hears nothing.
  auto later = watch.makePathMonitor();
  later->start(dispatcher.main(), [&](const NetworkPath& path) { second.push_back(path.status); });
  watch.changePath(PathStatus::unsatisfied);
  monitor.reset();
  dispatcher.runUntilIdle();
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(second, (std::vector<PathStatus>{PathStatus::satisfied, PathStatus::unsatisfied}));
}

TEST(StandInWakeObserver, WakesLiveObserversOnTheirQueue) {
  ManualDispatcher dispatcher;
  StandInWakeObserver observer;
  int a = 0, b = 0;
  auto first = observer.observeDidWake(dispatcher.main(), [&] { ++a; });
  auto second = observer.observeDidWake(dispatcher.main(), [&] { ++b; });
  observer.wake();
  EXPECT_EQ(a + b, 0) << "the handlers run on the queue";
  dispatcher.runUntilIdle();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  observer.wake();
  second.reset();  // removed while its wake was still queued
  dispatcher.runUntilIdle();
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
}

}  // namespace
}  // namespace zidaz
