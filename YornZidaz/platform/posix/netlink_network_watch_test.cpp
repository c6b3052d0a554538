#include "platform/posix/netlink_network_watch.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

TEST(NetlinkNetworkWatch, ReportsTheCurrentPathRightAfterStartAndStopsWhenGone) {
  ManualDispatcher dispatcher;
  NetlinkNetworkWatch watch;
  std::vector<PathStatus> updates;
  auto monitor = watch.makePathMonitor();
  dispatcher.runUntilIdle();
  EXPECT_TRUE(updates.empty()) << "nothing before start";

  monitor->start(dispatcher.main(), [&](const NetworkPath& path) { updates.push_back(path.status); });
  EXPECT_TRUE(updates.empty()) << "the first update runs on the queue";
  dispatcher.runUntilIdle();
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.front(), NetlinkNetworkWatch::currentStatus());

  // The pending wait on the socket ends with the monitor and touches nothing of it.
  monitor.reset();
  const size_t seen = updates.size();
  dispatcher.runUntilIdle();
  EXPECT_EQ(updates.size(), seen);
}

}  // namespace
}  // namespace zidaz
