#pragma once

// The dispatch vocabulary: queues that run tasks now or after a delay, one main
// queue driven by the event loop, and one clock through which every "now" and
// every delay goes. AsioDispatcher runs for real; ManualDispatcher runs
// everything on the caller's thread and fires timers only when told to advance,
// so tests never sleep to wait for a timer.

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zidaz {

using Task = std::function<void()>;

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970-01-01 UTC, fractions included.
  virtual double now() const = 0;
};

class SystemClock final : public Clock {
 public:
  double now() const override;
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(double start = 1'700'000'000.0) : now_(start) {}
  double now() const override;
  void set(double seconds);

 private:
  mutable std::mutex lock_;
  double now_;
};

class Queue {
 public:
  virtual ~Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  virtual void async(Task task) = 0;
  // Runs the task on this queue once `seconds` have passed on the dispatcher's clock.
  virtual void asyncAfter(double seconds, Task task) = 0;
  // The executor that socket and timer objects bound to this queue use.
  virtual asio::any_io_executor executor() = 0;

  const std::string& label() const { return label_; }

 protected:
  explicit Queue(std::string label) : label_(std::move(label)) {}

 private:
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
};

// The real dispatcher: the main queue is an io_context that run() drives on the
// calling thread; every other queue runs on a shared thread pool.
class AsioDispatcher final : public Dispatcher {
 public:
  explicit AsioDispatcher(unsigned poolThreads = 0);
  ~AsioDispatcher() override;

  Clock& clock() override { return clock_; }
  Queue& main() override { return *main_; }
  std::unique_ptr<Queue> makeSerialQueue(std::string label) override;
  std::unique_ptr<Queue> makeConcurrentQueue(std::string label) override;

  // Runs the main event loop until stop() is called.
  void run();
  void stop();
  // Stops the loop and waits for the pool's running tasks, so that nothing they
  // use is destroyed under them.
  void shutdown();

 private:
  SystemClock clock_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  asio::thread_pool pool_;
  std::unique_ptr<Queue> main_;
};

// The test dispatcher: every queue runs on one io_context that the test drives.
class ManualDispatcher final : public Dispatcher {
 public:
  ManualDispatcher();
  ~ManualDispatcher() override;

  Clock& clock() override { return clock_; }
  ManualClock& manualClock() { return clock_; }
  Queue& main() override { return *main_; }
  std::unique_ptr<Queue> makeSerialQueue(std::string label) override;
  std::unique_ptr<Queue> makeConcurrentQueue(std::string label) override;

  // Runs every task that is ready, including those the tasks post, until none is left.
  void runUntilIdle();
  // Moves the clock forward, firing due timers in time order, and runs what they post.
  void advance(double seconds);
  // Waits for socket events (real time, up to `timeoutSeconds`) until the predicate holds.
  bool runUntil(const std::function<bool()>& done, double timeoutSeconds = 5.0);
  // Number of timers not yet fired.
  size_t pendingTimers() const;

  void schedule(double due, asio::any_io_executor executor, Task task);

 private:
  ManualClock clock_;
  asio::io_context io_;
  std::unique_ptr<Queue> main_;
  mutable std::mutex lock_;
  std::multimap<double, std::pair<asio::any_io_executor, Task>> timers_;
};

}  // namespace zidaz
