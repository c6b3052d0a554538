#include "base/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zidaz {
namespace {

// Which task ran, and what the clock read while it ran.
struct Ran {
  std::string name;
  double at;
  bool operator==(const Ran&) const = default;
};

void PrintTo(const Ran& run, std::ostream* out) { *out << run.name << "@" << run.at; }

class ManualDispatcherTest : public testing::Test {
 protected:
  Task record(std::string name) {
    return [this, name = std::move(name)] { runs_.push_back({name, dispatcher_.clock().now() - start_}); };
  }

  ManualDispatcher dispatcher_;
  const double start_ = dispatcher_.clock().now();
  std::vector<Ran> runs_;
};

TEST_F(ManualDispatcherTest, TimersFireInTimeOrderWhenTheClockReachesThem) {
  std::unique_ptr<Queue> serial = dispatcher_.makeSerialQueue("serial");
  dispatcher_.main().asyncAfter(3, record("three"));
  serial->asyncAfter(1, record("one"));
  dispatcher_.main().asyncAfter(2, record("two"));
  dispatcher_.runUntilIdle();
  EXPECT_TRUE(runs_.empty());

  dispatcher_.advance(0.5);
  EXPECT_TRUE(runs_.empty());
  EXPECT_EQ(dispatcher_.pendingTimers(), 3u);

  dispatcher_.advance(0.5);
  EXPECT_EQ(runs_, (std::vector<Ran>{{"one", 1}}));

  dispatcher_.advance(10);
  EXPECT_EQ(runs_, (std::vector<Ran>{{"one", 1}, {"two", 2}, {"three", 3}}));
  EXPECT_EQ(dispatcher_.clock().now() - start_, 11);
  EXPECT_EQ(dispatcher_.pendingTimers(), 0u);
}

TEST_F(ManualDispatcherTest, TimerSetByATimerFiresInTheSameAdvance) {
  dispatcher_.main().asyncAfter(1, [this] {
    runs_.push_back({"first", dispatcher_.clock().now() - start_});
    dispatcher_.main().asyncAfter(1, record("second"));
    dispatcher_.main().asyncAfter(5, record("late"));
  });
  dispatcher_.advance(3);
  EXPECT_EQ(runs_, (std::vector<Ran>{{"first", 1}, {"second", 2}}));
  EXPECT_EQ(dispatcher_.pendingTimers(), 1u);
}

TEST_F(ManualDispatcherTest, RunUntilIdleRunsWhatTasksPost) {
  std::unique_ptr<Queue> serial = dispatcher_.makeSerialQueue("serial");
  std::unique_ptr<Queue> concurrent = dispatcher_.makeConcurrentQueue("concurrent");
  dispatcher_.main().async([&] {
    runs_.push_back({"main", 0});
    serial->async([&] {
      runs_.push_back({"serial", 0});
      concurrent->async(record("concurrent"));
    });
  });
  dispatcher_.runUntilIdle();
  EXPECT_EQ(runs_, (std::vector<Ran>{{"main", 0}, {"serial", 0}, {"concurrent", 0}}));
}

TEST_F(ManualDispatcherTest, SerialQueueRunsInOrder) {
  std::unique_ptr<Queue> serial = dispatcher_.makeSerialQueue("serial");
  std::vector<int> order;
  for (int i = 0; i < 50; ++i) serial->async([&order, i] { order.push_back(i); });
  dispatcher_.runUntilIdle();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(AsioDispatcher, SerialQueueRunsOneTaskAtATime) {
  constexpr int kThreads = 4;
  constexpr int kTasksPerThread = 250;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  // Only ever touched inside the serial queue's tasks, so plain values suffice.
  std::vector<int> lastSeen(kThreads, -1);
  bool outOfOrder = false;
  int finished = 0;
  std::promise<void> done;
  // Declared after the state its tasks use, so the pool is joined before that state goes away.
  AsioDispatcher dispatcher(kThreads);
  std::unique_ptr<Queue> serial = dispatcher.makeSerialQueue("serial");

  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kTasksPerThread; ++i) {
        serial->async([&, t, i] {
          if (running.fetch_add(1) != 0) overlapped = true;
          std::this_thread::yield();  // gives another pool thread the chance to overlap
          if (i <= lastSeen[static_cast<size_t>(t)]) outOfOrder = true;
          lastSeen[static_cast<size_t>(t)] = i;
          running.fetch_sub(1);
          if (++finished == kThreads * kTasksPerThread) done.set_value();
        });
      }
    });
  }
  for (std::thread& poster : posters) poster.join();

  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(outOfOrder);
  EXPECT_EQ(lastSeen, std::vector<int>(kThreads, kTasksPerThread - 1));
}

}  // namespace
}  // namespace zidaz
