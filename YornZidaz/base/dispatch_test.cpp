#include "base/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <set>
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

TEST_F(ManualDispatcherTest, SleepMovesTheClockOnWithoutFiringTimers) {
  dispatcher_.main().asyncAfter(0.05, record("due"));
  const double before = dispatcher_.clock().monotonic();
  dispatcher_.sleep(0.05);
  dispatcher_.sleep(-1);
  EXPECT_NEAR(dispatcher_.clock().monotonic() - before, 0.05, 1e-6);
  EXPECT_TRUE(runs_.empty());
  // The next advance fires what came due during the sleep, at once.
  dispatcher_.advance(0);
  EXPECT_EQ(runs_.size(), 1u);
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

TEST_F(ManualDispatcherTest, OwnedTimerRunsOnceUnlessCancelledReplacedOrDestroyed) {
  std::unique_ptr<Queue> serial = dispatcher_.makeSerialQueue("serial");
  Timer timer(*serial);
  EXPECT_FALSE(timer.isPending());
  timer.start(5, record("ran"));
  EXPECT_TRUE(timer.isPending());
  dispatcher_.advance(5);
  EXPECT_EQ(runs_, (std::vector<Ran>{{"ran", 5}}));
  EXPECT_FALSE(timer.isPending());
  timer.cancel();  // after its time: nothing is left to drop

  // Cancelled before its time: it leaves the timer list and never runs.
  timer.start(5, record("cancelled"));
  dispatcher_.advance(4);
  timer.cancel();
  EXPECT_FALSE(timer.isPending());
  EXPECT_EQ(dispatcher_.pendingTimers(), 0u);

  // Cancelled at its time, by a task due at the same moment.
  Timer canceller(dispatcher_.main());
  canceller.start(6, [&] { timer.cancel(); });
  timer.start(6, record("cancelled at its time"));

  // Started again: the first task is dropped, the second runs at its own time.
  Timer restarted(dispatcher_.main());
  restarted.start(3, record("first"));
  dispatcher_.advance(2);
  restarted.start(3, record("second"));
  EXPECT_EQ(dispatcher_.pendingTimers(), 3u);

  // Destroyed while pending, or replaced by assignment.
  auto destroyed = std::make_unique<Timer>(dispatcher_.main());
  destroyed->start(1, record("destroyed"));
  destroyed.reset();
  Timer assigned(dispatcher_.main());
  assigned.start(1, record("assigned over"));
  assigned = Timer(dispatcher_.main());
  EXPECT_FALSE(assigned.isPending());

  // A moved timer keeps its task.
  Timer original(dispatcher_.main());
  original.start(1, record("moved"));
  Timer moved = std::move(original);
  EXPECT_TRUE(moved.isPending());

  dispatcher_.advance(100);
  EXPECT_EQ(runs_, (std::vector<Ran>{{"ran", 5}, {"moved", 12}, {"second", 14}}));
  EXPECT_EQ(dispatcher_.pendingTimers(), 0u);
}

TEST_F(ManualDispatcherTest, OwnedTimerTaskMayRestartOrDestroyItsTimer) {
  Timer ticking(dispatcher_.main());
  int ticks = 0;
  Task tick = [&] {
    runs_.push_back({"tick", dispatcher_.clock().now() - start_});
    if (++ticks < 3) ticking.start(2, tick);
  };
  ticking.start(2, tick);
  auto once = std::make_unique<Timer>(dispatcher_.main());
  once->start(1, [&] {
    once.reset();
    runs_.push_back({"once", dispatcher_.clock().now() - start_});
  });
  dispatcher_.advance(10);
  EXPECT_EQ(runs_, (std::vector<Ran>{{"once", 1}, {"tick", 2}, {"tick", 4}, {"tick", 6}}));
  EXPECT_FALSE(once);
  EXPECT_FALSE(ticking.isPending());
}

TEST_F(ManualDispatcherTest, TimersRunOnTheMonotonicReadingNotTheWallClock) {
  ManualClock& clock = dispatcher_.manualClock();
  const double monotonicStart = clock.monotonic();
  EXPECT_GT(std::abs(clock.now() - monotonicStart), 1e8);  // far apart, so that mixing them shows
  Timer timer(dispatcher_.main());
  timer.start(10, record("timer"));
  dispatcher_.main().asyncAfter(10, record("asyncAfter"));

  clock.jumpWall(3600);  // the clock is set an hour forward ...
  dispatcher_.advance(9);
  EXPECT_TRUE(runs_.empty());
  clock.jumpWall(-7200);  // ... and then an hour back
  dispatcher_.advance(1);
  EXPECT_EQ(runs_, (std::vector<Ran>{{"timer", -3590}, {"asyncAfter", -3590}}));
  EXPECT_EQ(clock.monotonic() - monotonicStart, 10);

  clock.set(start_);  // sets the wall reading alone
  clock.advance(-5);  // moves nothing
  EXPECT_EQ(clock.now(), start_);
  EXPECT_EQ(clock.monotonic() - monotonicStart, 10);
}

TEST_F(ManualDispatcherTest, ThreadQueueIsAStrandThatTheTestsThreadRuns) {
  std::unique_ptr<Queue> network = dispatcher_.makeThreadQueue("network");
  std::unique_ptr<Queue> serial = dispatcher_.makeSerialQueue("serial");
  EXPECT_FALSE(network->isCurrent());
  std::optional<std::thread::id> ranOn;
  bool networkIsCurrent = false, serialIsCurrent = true;
  network->async([&] {
    ranOn = std::this_thread::get_id();
    networkIsCurrent = network->isCurrent();
    serialIsCurrent = serial->isCurrent();
  });
  dispatcher_.runUntilIdle();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(networkIsCurrent);
  EXPECT_FALSE(serialIsCurrent);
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

constexpr auto kPatience = std::chrono::seconds(30);

// Runs `work` on `queue` and waits until it has run.
void runOn(Queue& queue, const std::function<void()>& work) {
  std::promise<void> done;
  queue.async([&] {
    work();
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready);
}

// Spins (for well under a microsecond) until the steady clock has moved on, so
// that a timer started next is due strictly later than every one started before.
void letTheSteadyClockMove() {
  const auto before = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() <= before) {
  }
}

TEST(AsioDispatcher, OwnedTimerDropsWhatIsCancelledReplacedOrDestroyed) {
  AsioDispatcher dispatcher(1);
  std::unique_ptr<Queue> network = dispatcher.makeThreadQueue("network");
  // Everything below is touched only on the network thread, and read after runOn().
  std::vector<std::string> ran;
  std::optional<Timer> timer, other;
  auto record = [&ran](std::string name) -> Task { return [&ran, name] { ran.push_back(name); }; };

  struct Case {
    const char* name;
    std::function<void()> scenario;  // runs in one task of the network queue
    std::function<void()> later;     // runs once the scenario's timers are due and fired, if any
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {"fires once", [&] { timer->start(0, record("timer")); }, [&] { timer->cancel(); }, {"timer"}},
      {"cancelled before its time",
       [&] {
         timer->start(0, record("timer"));
         timer->cancel();
       },
       nullptr, {}},
      // Both firings are taken from the loop's timer list in one pass, so the
      // second is already queued, with success, when the first cancels it.
      {"cancelled at its time, its firing already queued",
       [&] {
         other->start(0, [&] { timer->cancel(); });
         letTheSteadyClockMove();
         timer->start(0, record("timer"));
         letTheSteadyClockMove();
       },
       nullptr, {}},
      {"started again",
       [&] {
         timer->start(0, record("first"));
         timer->start(0, record("second"));
       },
       nullptr, {"second"}},
      {"destroyed while pending",
       [&] {
         timer->start(0, record("timer"));
         timer.reset();
       },
       nullptr, {}},
  };
  for (const Case& c : cases) {
    std::promise<void> settled;
    Timer marker(*network);
    runOn(*network, [&] {
      ran.clear();
      timer.emplace(*network);
      other.emplace(*network);
      c.scenario();
      // Due after every timer of the scenario, on the same single thread: when it
      // has fired, so has every task the scenario left pending.
      letTheSteadyClockMove();
      marker.start(0, [&] { settled.set_value(); });
    });
    ASSERT_EQ(settled.get_future().wait_for(kPatience), std::future_status::ready) << c.name;
    bool pending = true;
    runOn(*network, [&] {
      if (c.later) c.later();
      pending = timer && timer->isPending();
      timer.reset();
      other.reset();
    });
    EXPECT_EQ(ran, c.ran) << c.name;
    EXPECT_FALSE(pending) << c.name;
  }
}

TEST_F(ManualDispatcherTest, AwaitMainMovesTheClockThroughTheStepsItWaitsFor) {
  std::unique_ptr<Queue> work = dispatcher_.makeConcurrentQueue("work");
  std::optional<bool> answered;
  work->async([&] {
    answered = dispatcher_.awaitMain([&](const Task& done) {
      record("first")();
      dispatcher_.main().asyncAfter(0.5, [this, done] {
        record("second")();
        done();
      });
    });
    record("after")();
  });
  dispatcher_.runUntilIdle();
  EXPECT_EQ(answered, true);
  EXPECT_EQ(runs_, (std::vector<Ran>{{"first", 0}, {"second", 0.5}, {"after", 0.5}}));

  // A completion that nothing can call any more lets the caller go.
  EXPECT_FALSE(dispatcher_.awaitMain([](const Task&) {}));
}

TEST(AsioDispatcher, AwaitMainHoldsTheCallerUntilMainIsDone) {
  AsioDispatcher dispatcher(2);
  std::thread loop([&] { dispatcher.run(); });
  std::unique_ptr<Queue> work = dispatcher.makeConcurrentQueue("work");
  std::promise<std::vector<std::string>> steps;
  work->async([&] {
    std::vector<std::string> seen;
    bool onMain = false;
    const bool completed = dispatcher.awaitMain([&](const Task& done) {
      onMain = dispatcher.main().isCurrent();
      dispatcher.main().asyncAfter(0.01, [&, done] {
        seen.push_back("later step");
        done();
        done();  // a second call changes nothing
      });
    });
    seen.push_back(completed && onMain ? "completed on main" : "not completed");
    const bool ranTask = dispatcher.syncMain([&] { seen.push_back("sync"); });
    seen.push_back(ranTask ? "synced" : "not synced");
    steps.set_value(seen);
  });
  auto future = steps.get_future();
  ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::vector<std::string>{"later step", "completed on main", "sync", "synced"}));

  // On main a wait would wait for itself: awaitMain refuses and starts nothing; syncMain, which
  // needs no later task, runs its task in place.
  std::promise<std::pair<bool, bool>> refused;
  std::promise<std::pair<bool, bool>> inPlace;
  dispatcher.main().async([&] {
    bool started = false;
    refused.set_value({dispatcher.awaitMain([&](const Task& done) {
                         started = true;
                         done();
                       }),
                       started});
    bool ran = false;
    const bool answer = dispatcher.syncMain([&] { ran = true; });
    inPlace.set_value({answer, ran});
  });
  auto onMain = refused.get_future();
  ASSERT_EQ(onMain.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(onMain.get(), std::make_pair(false, false));
  EXPECT_EQ(inPlace.get_future().get(), std::make_pair(true, true));

  // Once the main loop has stopped, a waiting caller is let go.
  dispatcher.stop();
  loop.join();
  std::promise<bool> lateAnswer;
  work->async([&] { lateAnswer.set_value(dispatcher.syncMain([] {})); });
  auto late = lateAnswer.get_future();
  ASSERT_EQ(late.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(late.get());
}

TEST(AsioDispatcher, SleepHoldsTheCallingThreadOnTheClock) {
  AsioDispatcher dispatcher(1);
  const double before = dispatcher.clock().monotonic();
  dispatcher.sleep(0.02);
  EXPECT_GE(dispatcher.clock().monotonic() - before, 0.02);
}

TEST(AsioDispatcher, TimersAndTasksRunOnTheirQueue) {
  AsioDispatcher dispatcher(2);
  std::thread loop([&] { dispatcher.run(); });
  std::unique_ptr<Queue> serial = dispatcher.makeSerialQueue("serial");
  std::unique_ptr<Queue> network = dispatcher.makeThreadQueue("network");
  for (Queue* queue : {&dispatcher.main(), serial.get(), network.get()}) {
    EXPECT_FALSE(queue->isCurrent()) << queue->label();
    std::promise<bool> timerOnQueue, delayedOnQueue;
    Timer timer(*queue);
    runOn(*queue, [&] { timer.start(0, [&] { timerOnQueue.set_value(queue->isCurrent()); }); });
    queue->asyncAfter(0, [&] { delayedOnQueue.set_value(queue->isCurrent()); });
    for (auto* onQueue : {&timerOnQueue, &delayedOnQueue}) {
      auto answer = onQueue->get_future();
      ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready) << queue->label();
      EXPECT_TRUE(answer.get()) << queue->label();
    }
    bool others = true;
    runOn(*queue, [&] {
      others = false;
      for (Queue* other : {&dispatcher.main(), serial.get(), network.get()})
        if (other != queue && other->isCurrent()) others = true;
      timer.cancel();
    });
    EXPECT_FALSE(others) << queue->label();
  }
  dispatcher.stop();
  loop.join();
}

TEST(AsioDispatcher, ThreadQueueRunsEverythingOnOneThreadOfItsOwn) {
  constexpr int kPosters = 4;
  constexpr int kTasksPerPoster = 200;
  std::set<std::thread::id> ranOn;  // only touched on the network thread
  int ran = 0;
  std::promise<void> done;
  AsioDispatcher dispatcher(kPosters);
  std::unique_ptr<Queue> network = dispatcher.makeThreadQueue("network");

  std::vector<std::thread> posters;
  std::set<std::thread::id> posterThreads{std::this_thread::get_id()};
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&] {
      for (int i = 0; i < kTasksPerPoster; ++i)
        network->async([&] {
          ranOn.insert(std::this_thread::get_id());
          if (++ran == kPosters * kTasksPerPoster) done.set_value();
        });
    });
    posterThreads.insert(posters.back().get_id());
  }
  for (std::thread& poster : posters) poster.join();
  ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready);
  // Tasks from the pool land there too.
  std::unique_ptr<Queue> work = dispatcher.makeConcurrentQueue("work");
  std::promise<void> hopped, posted;
  work->async([&] {
    network->async([&] {
      ranOn.insert(std::this_thread::get_id());
      hopped.set_value();
    });
    posted.set_value();  // the post has returned, so the queue may go
  });
  ASSERT_EQ(hopped.get_future().wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(posted.get_future().wait_for(kPatience), std::future_status::ready);

  ASSERT_EQ(ranOn.size(), 1u);
  EXPECT_EQ(posterThreads.count(*ranOn.begin()), 0u);
}

TEST(AsioDispatcher, ShutdownStopsThreadQueuesAndEitherMayGoFirst) {
  // The queue outlives its dispatcher: shutdown ended its thread, so a task posted later never runs.
  auto dispatcher = std::make_unique<AsioDispatcher>(1);
  std::unique_ptr<Queue> network = dispatcher->makeThreadQueue("network");
  runOn(*network, [] {});
  dispatcher->shutdown();
  std::atomic<bool> late{false};
  network->async([&] { late = true; });
  dispatcher.reset();
  network.reset();
  EXPECT_FALSE(late);

  // The queue goes first; a queue made after shutdown runs nothing.
  dispatcher = std::make_unique<AsioDispatcher>(1);
  network = dispatcher->makeThreadQueue("network");
  runOn(*network, [] {});
  network.reset();
  dispatcher->shutdown();
  network = dispatcher->makeThreadQueue("after shutdown");
  network->async([&] { late = true; });
  network.reset();
  dispatcher.reset();
  EXPECT_FALSE(late);
}

// Starts and cancels from the test's thread meet firings on the queue's threads;
// ThreadSanitizer checks what they share.
TEST(AsioDispatcher, TimerUsedFromAnotherThreadThanItsQueue) {
  AsioDispatcher dispatcher(2);
  std::unique_ptr<Queue> serial = dispatcher.makeSerialQueue("serial");
  std::atomic<int> fired{0};
  Timer timer(*serial);
  for (int i = 0; i < 300; ++i) {
    timer.start(0, [&] { ++fired; });
    if (i % 2 == 0) timer.cancel();
    if (i % 20 == 0) std::this_thread::yield();  // lets firings meet the next start
  }
  std::promise<void> last;
  timer.start(0, [&] { last.set_value(); });
  ASSERT_EQ(last.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(timer.isPending());
  EXPECT_LE(fired.load(), 300);
}

}  // namespace
}  // namespace zidaz
