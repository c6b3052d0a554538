#pragma once

// The dispatch vocabulary: queues that run tasks now or after a delay, owned
// timers that can be cancelled, one main queue driven by the event loop, queues
// with a thread of their own, and one clock through which every "now" and every
// delay goes. AsioDispatcher runs for real; ManualDispatcher runs everything on
// the caller's thread and fires timers only when told to advance, so tests
// never sleep to wait for a timer.

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zidaz {

using Task = std::function<void()>;

// Two readings of time. The wall reading is what the wire carries and what
// stored records keep; it jumps when the user or the network sets the clock.
// The monotonic reading only moves forward, at a steady pace: deadlines, delays
// and timers are measured on it, so a jump of the wall clock neither shortens
// nor stretches them. Both may be read from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  // Wall time: seconds since 1970-01-01 UTC, fractions included.
  virtual double now() const = 0;
  // Monotonic time: seconds since an origin of the clock's own, fractions
  // included; only the difference of two readings means anything.
  virtual double monotonic() const = 0;
};

class SystemClock final : public Clock {
 public:
  double now() const override;
  // The steady clock that the timers of AsioDispatcher wait on.
  double monotonic() const override;
};

// A clock that moves only when told. advance() moves both readings together;
// jumpWall() and set() move the wall reading alone, as a user setting the clock
// would. Safe to use from any thread.
class ManualClock final : public Clock {
 public:
  // The monotonic reading starts far from any wall time a test uses, so that
  // code that mixes the two readings shows.
  static constexpr double kMonotonicStart = 1'000'000'000.0;

  explicit ManualClock(double start = 1'700'000'000.0) : wall_(start) {}
  double now() const override;
  double monotonic() const override;
  // Moves both readings forward by `seconds`; a count below zero moves nothing.
  void advance(double seconds);
  // Moves the wall reading alone by `seconds`, forward or back.
  void jumpWall(double seconds);
  // Sets the wall reading alone.
  void set(double seconds);

 private:
  mutable std::mutex lock_;
  double wall_;
  double monotonic_ = kMonotonicStart;
};

class Queue;

// An owned, cancellable one-shot timer: start() runs a task on the timer's
// queue once some seconds have passed on the monotonic reading. It holds at
// most one pending task: starting again replaces it, and cancelling or
// destroying the timer drops it. So a delayed task can use its owner directly:
// the owner holds the timer, and the task cannot run once the owner is gone.
//
// Threading: a timer is used from one thread at a time, normally its queue's
// own (main for the main queue). A cancel, restart or destruction there
// guarantees that the dropped task never runs, even when its time has come and
// its firing already waits in the queue. From any other thread the same calls
// are safe but cannot stop a task that has already begun.
//
// Lifetime: a timer must be destroyed before its queue and its dispatcher. The
// task may destroy its own timer (or the timer's owner) while it runs.
class Timer {
 public:
  // What each kind of queue puts behind a timer. Destroying one cancels it.
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual void start(double seconds, Task task) = 0;
    virtual void cancel() = 0;
    virtual bool isPending() const = 0;
  };

  // A timer bound to no queue, as a member that receives its timer later: it is
  // never pending, and starting it is an error (it asserts). A moved-from timer is the same.
  Timer() = default;
  explicit Timer(Queue& queue);
  Timer(Timer&&) noexcept = default;
  // The timer assigned to is cancelled first.
  Timer& operator=(Timer&&) noexcept = default;
  ~Timer() = default;

  // Runs `task` on the queue once `seconds` (none below zero) have passed; a
  // task still pending is dropped and never runs.
  void start(double seconds, Task task);
  // Drops the pending task; does nothing when none is pending.
  void cancel();
  // True from start() until the task begins to run or is dropped.
  bool isPending() const;

 private:
  std::unique_ptr<Impl> impl_;
};

class Queue {
 public:
  virtual ~Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  virtual void async(Task task) = 0;
  // Runs the task on this queue once `seconds` have passed on the dispatcher's
  // monotonic reading. It cannot be cancelled: a delayed task that must not
  // outlive what it uses belongs on a Timer.
  virtual void asyncAfter(double seconds, Task task) = 0;
  // The executor that socket and timer objects bound to this queue use.
  virtual asio::any_io_executor executor() = 0;
  // True when the caller runs on this queue: inside one of its tasks, timers or
  // socket handlers. Serial queues, thread queues and the main queue of
  // AsioDispatcher answer exactly. A concurrent queue answers true on any thread
  // of the pool. In ManualDispatcher the main queue and concurrent queues share
  // the test's loop, so they answer true inside any task of that loop; its
  // serial and thread queues answer exactly.
  virtual bool isCurrent() const = 0;

  const std::string& label() const { return label_; }

 protected:
  explicit Queue(std::string label) : label_(std::move(label)) {}

 private:
  friend class Timer;
  virtual std::unique_ptr<Timer::Impl> makeTimer() = 0;

  std::string label_;
};

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual Clock& clock() = 0;
  virtual Queue& main() = 0;
  // Tasks of a serial queue run one at a time, in order; a concurrent queue runs them side by side.
  virtual std::unique_ptr<Queue> makeSerialQueue(std::string label) = 0;
  virtual std::unique_ptr<Queue> makeConcurrentQueue(std::string label) = 0;
  // A serial queue with a thread of its own: one single-threaded event loop on
  // which every task, timer and socket bound to the queue runs, so that (for the
  // network) a connection's whole life stays on one thread. The queue owns the
  // thread: destroying it stops the loop, drops the tasks not yet run and waits
  // for the thread to end. It must not be destroyed from its own thread, and
  // the timers and sockets bound to it must go before it, as must every call
  // to it from another thread: unlike a strand, its executor does not keep its
  // loop alive.
  virtual std::unique_ptr<Queue> makeThreadQueue(std::string label) = 0;
  // The network queue: one thread queue made with the dispatcher, on which every
  // listener and connection runs. It lives as long as the dispatcher, so a reply
  // that arrives late from another queue always finds its connection's loop.
  virtual Queue& network() = 0;
  // Holds the calling task for `seconds` (none below zero) on the dispatcher's
  // clock, for code that must space its steps in time on the thread it runs
  // on, such as a device that needs a pause between messages. It blocks that
  // thread; never call it on the main or network queue for longer than a
  // user can wait. ManualDispatcher only moves its clock on: no test waits,
  // and no timer fires inside the sleep (the next advance fires those due).
  virtual void sleep(double seconds) = 0;
  // The blocking hop to main: runs `start` on the main queue, handing it a
  // completion, and holds the calling thread until the completion has been
  // called (at once, or from a later task on main). True once it has been
  // called; false when nothing ran or it can no longer be called (the main
  // loop has stopped). It refuses to run on the main queue itself, which would
  // wait for itself: there it returns false at once. ManualDispatcher runs it
  // on the test's thread: it runs what is ready and moves its clock on to each
  // due timer in turn until the completion is called, so a step that paces
  // itself with timers takes no real time; it cannot tell main from the other
  // queues of its loop and so refuses nothing.
  virtual bool awaitMain(std::function<void(Task done)> start) = 0;
  // The same for one task that is done when it returns. Called on main, where
  // nothing could run until it returned, it runs the task in place.
  bool syncMain(const Task& task) {
    if (main().isCurrent()) {
      task();
      return true;
    }
    return awaitMain([&task](const Task& done) {
      task();
      done();
    });
  }
};

// The real dispatcher: the main queue is an io_context that run() drives on the
// calling thread; serial and concurrent queues run on a shared thread pool; each
// thread queue runs on its own thread.
class AsioDispatcher final : public Dispatcher {
 public:
  // The pool runs blocking work (tool runs, folder walks, fetches), whose threads
  // mostly wait rather than compute, so its size follows how many such jobs may
  // overlap, not the number of cores; the network has a thread of its own.
  static constexpr unsigned kDefaultPoolThreads = 4;

  // `poolThreads` 0 gives kDefaultPoolThreads.
  explicit AsioDispatcher(unsigned poolThreads = 0);
  ~AsioDispatcher() override;

  Clock& clock() override { return clock_; }
  Queue& main() override { return *main_; }
  std::unique_ptr<Queue> makeSerialQueue(std::string label) override;
  std::unique_ptr<Queue> makeConcurrentQueue(std::string label) override;
  std::unique_ptr<Queue> makeThreadQueue(std::string label) override;
  Queue& network() override { return *network_; }
  void sleep(double seconds) override;
  bool awaitMain(std::function<void(Task done)> start) override;

  // Runs the main event loop until stop() is called.
  void run();
  // Runs the main event loop for `seconds` of real time (or until stop()), then returns.
  void runFor(double seconds);
  void stop();
  // Stops the main loop, every thread queue still alive and the pool, and waits
  // for the tasks they are running, so that nothing those tasks use is destroyed
  // under them; tasks not yet run are dropped, and a thread queue made afterwards
  // runs nothing. Thread queues may be destroyed before or after the dispatcher.
  // The destructor calls it; calling it again does nothing more.
  void shutdown();

 private:
  struct ThreadLoops;

  SystemClock clock_;
  // Declared first so that it goes last: the sockets that closures on the main
  // loop and the pool still hold are closed while their loop exists.
  std::unique_ptr<Queue> network_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  asio::thread_pool pool_;
  std::shared_ptr<ThreadLoops> threadLoops_;
  std::unique_ptr<Queue> main_;
};

// The test dispatcher: every queue runs on one io_context that the test drives,
// thread queues included (as strands), and delays are measured on a ManualClock.
class ManualDispatcher final : public Dispatcher {
 public:
  // A place in the timer list: the monotonic reading it is due at, then the order it was set in.
  using TimerEntry = std::pair<double, uint64_t>;

  ManualDispatcher();
  ~ManualDispatcher() override;

  Clock& clock() override { return clock_; }
  ManualClock& manualClock() { return clock_; }
  Queue& main() override { return *main_; }
  std::unique_ptr<Queue> makeSerialQueue(std::string label) override;
  std::unique_ptr<Queue> makeConcurrentQueue(std::string label) override;
  std::unique_ptr<Queue> makeThreadQueue(std::string label) override;
  Queue& network() override { return *network_; }
  void sleep(double seconds) override;
  bool awaitMain(std::function<void(Task done)> start) override;

  // Runs every task that is ready, including those the tasks post, until none is left.
  void runUntilIdle();
  // Moves the clock (both readings) forward, firing due timers in time order, and runs what they post.
  void advance(double seconds);
  // Waits for socket events (real time, up to `timeoutSeconds`) until the predicate holds.
  bool runUntil(const std::function<bool()>& done, double timeoutSeconds = 5.0);
  // Number of timers and delayed tasks not yet fired; a cancelled timer is not counted.
  size_t pendingTimers() const;

  // The timer list that this dispatcher's queues and timers use: `due` is a
  // monotonic reading. Unscheduling an entry that has fired does nothing.
  TimerEntry schedule(double due, asio::any_io_executor executor, Task task);
  void unschedule(const TimerEntry& entry);

 private:
  ManualClock clock_;
  // The timer list outlives the loop: handlers that the loop destroys at the
  // end may own timers, which take themselves off the list as they go.
  mutable std::mutex lock_;
  std::map<TimerEntry, std::pair<asio::any_io_executor, Task>> timers_;
  uint64_t scheduled_ = 0;
  // Takes the earliest timer off the list, moves the clock to it and posts its task; false when it
  // is not due by `target` (or there is none).
  bool fireNextTimer(double target);
  asio::io_context io_;
  std::unique_ptr<Queue> main_;
  std::unique_ptr<Queue> network_;
};

}  // namespace zidaz
