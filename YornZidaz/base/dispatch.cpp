#include "base/dispatch.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace zidaz {

double SystemClock::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::monotonic() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double ManualClock::now() const {
  std::lock_guard guard(lock_);
  return wall_;
}

double ManualClock::monotonic() const {
  std::lock_guard guard(lock_);
  return monotonic_;
}

void ManualClock::advance(double seconds) {
  if (!(seconds > 0)) return;
  std::lock_guard guard(lock_);
  monotonic_ += seconds;
  wall_ += seconds;
}

void ManualClock::jumpWall(double seconds) {
  std::lock_guard guard(lock_);
  wall_ += seconds;
}

void ManualClock::set(double seconds) {
  std::lock_guard guard(lock_);
  wall_ = seconds;
}

Timer::Timer(Queue& queue) : impl_(queue.makeTimer()) {}

void Timer::start(double seconds, Task task) {
  assert(impl_ && "a timer bound to no queue cannot start");
  if (impl_) impl_->start(seconds, std::move(task));
}

void Timer::cancel() {
  if (impl_) impl_->cancel();
}

bool Timer::isPending() const { return impl_ && impl_->isPending(); }

namespace {

std::chrono::steady_clock::duration steadyDuration(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::max(0.0, seconds)));
}

// What a timer shares with the firing that its latest start scheduled. Each
// start and each cancel counts one generation on; a firing runs the task only
// when it still carries the current generation, which is how a cancel made
// after the firing was queued still stops the task. The lock makes the calls
// safe from any thread; tasks are dropped and run outside it.
class TimerState {
 public:
  // Arms the timer with `task` and returns the generation its firing carries.
  uint64_t arm(Task task) {
    std::unique_lock guard(lock_);
    std::swap(task_, task);
    pending_ = true;
    return ++generation_;
  }

  void disarm() {
    Task dropped;
    std::unique_lock guard(lock_);
    std::swap(task_, dropped);
    pending_ = false;
    ++generation_;
  }

  bool isPending() const {
    std::lock_guard guard(lock_);
    return pending_;
  }

  // The task, once, for the firing of `generation`; none when the timer was
  // cancelled or started again since.
  std::optional<Task> take(uint64_t generation) {
    std::lock_guard guard(lock_);
    if (generation != generation_ || !pending_) return std::nullopt;
    pending_ = false;
    return std::exchange(task_, nullptr);
  }

 private:
  mutable std::mutex lock_;
  uint64_t generation_ = 0;
  bool pending_ = false;
  Task task_;
};

// The firing of one start. It holds the state weakly, so a destroyed timer's
// firing finds nothing, and it lets go of the state before the task runs, so
// the task may destroy the timer.
Task firing(const std::shared_ptr<TimerState>& state, uint64_t generation) {
  return [weak = std::weak_ptr<TimerState>(state), generation] {
    std::optional<Task> task;
    if (auto held = weak.lock()) task = held->take(generation);
    if (task && *task) (*task)();
  };
}

// A timer of the real dispatcher: a steady timer bound to the queue's executor.
class AsioTimer final : public Timer::Impl {
 public:
  explicit AsioTimer(const asio::any_io_executor& executor) : timer_(executor) {}
  ~AsioTimer() override { cancel(); }

  void start(double seconds, Task task) override {
    const uint64_t generation = state_->arm(std::move(task));
    // Setting the expiry aborts the wait of the previous start, if any.
    timer_.expires_after(steadyDuration(seconds));
    timer_.async_wait([fire = firing(state_, generation)](const std::error_code& error) {
      if (!error) fire();
    });
  }

  void cancel() override {
    state_->disarm();
    timer_.cancel();
  }

  bool isPending() const override { return state_->isPending(); }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<TimerState> state_ = std::make_shared<TimerState>();
};

// A timer of the manual dispatcher: one entry at a time in the dispatcher's timer list.
class ManualTimer final : public Timer::Impl {
 public:
  ManualTimer(ManualDispatcher& owner, asio::any_io_executor executor)
      : owner_(owner), executor_(std::move(executor)) {}
  ~ManualTimer() override { cancel(); }

  void start(double seconds, Task task) override {
    unscheduleEntry();
    const uint64_t generation = state_->arm(std::move(task));
    entry_ = owner_.schedule(owner_.clock().monotonic() + std::max(0.0, seconds), executor_,
                             firing(state_, generation));
  }

  void cancel() override {
    state_->disarm();
    unscheduleEntry();
  }

  bool isPending() const override { return state_->isPending(); }

 private:
  void unscheduleEntry() {
    if (entry_) owner_.unschedule(*std::exchange(entry_, std::nullopt));
  }

  ManualDispatcher& owner_;
  asio::any_io_executor executor_;
  std::optional<ManualDispatcher::TimerEntry> entry_;
  std::shared_ptr<TimerState> state_ = std::make_shared<TimerState>();
};

// A queue of the real dispatcher on one of Asio's executors (an io_context's,
// a strand's, the pool's): posts to it, delays with a steady timer.
template <typename Executor>
class AsioQueue : public Queue {
 public:
  AsioQueue(std::string label, Executor executor) : Queue(std::move(label)), executor_(std::move(executor)) {}

  void async(Task task) override { asio::post(executor_, std::move(task)); }

  void asyncAfter(double seconds, Task task) override {
    auto timer = std::make_shared<asio::steady_timer>(executor_, steadyDuration(seconds));
    timer->async_wait([timer, task = std::move(task)](const std::error_code& error) {
      if (!error) task();
    });
  }

  asio::any_io_executor executor() override { return executor_; }
  bool isCurrent() const override { return executor_.running_in_this_thread(); }

 private:
  std::unique_ptr<Timer::Impl> makeTimer() override { return std::make_unique<AsioTimer>(executor_); }

  Executor executor_;
};

// A queue of the manual dispatcher: posts to the shared io_context, delays through the manual clock.
template <typename Executor>
class ManualQueue final : public Queue {
 public:
  ManualQueue(std::string label, ManualDispatcher& owner, Executor executor)
      : Queue(std::move(label)), owner_(owner), executor_(std::move(executor)) {}

  void async(Task task) override { asio::post(executor_, std::move(task)); }

  void asyncAfter(double seconds, Task task) override {
    owner_.schedule(owner_.clock().monotonic() + std::max(0.0, seconds), executor_, std::move(task));
  }

  asio::any_io_executor executor() override { return executor_; }
  bool isCurrent() const override { return executor_.running_in_this_thread(); }

 private:
  std::unique_ptr<Timer::Impl> makeTimer() override { return std::make_unique<ManualTimer>(owner_, executor_); }

  ManualDispatcher& owner_;
  Executor executor_;
};

// Runs the loop until it is stopped, polling for a moment after each piece of work before it
// sleeps: a hand-over from another thread that arrives within that moment (a verified request
// going to main, its reply coming back) is taken without waking a sleeping thread, which costs
// tens of microseconds on a virtual machine. An idle loop sleeps as before.
void runPollingAfterWork(asio::io_context& io) {
  constexpr auto kPollAfterWork = std::chrono::microseconds(200);
  auto lastWork = std::chrono::steady_clock::now();
  while (!io.stopped()) {
    if (io.poll_one() > 0) {
      lastWork = std::chrono::steady_clock::now();
      continue;
    }
    if (std::chrono::steady_clock::now() - lastWork < kPollAfterWork) {
      std::this_thread::yield();
      continue;
    }
    io.run_one();
    lastWork = std::chrono::steady_clock::now();
  }
}

// The loop and the thread of one thread queue. stop() may come from the queue's
// destructor and from AsioDispatcher::shutdown() on different threads; its lock
// lets exactly one of them join.
class ThreadLoop {
 public:
  ThreadLoop() : io_(1), guard_(asio::make_work_guard(io_)) {}
  ~ThreadLoop() {
    stop();
    assert(!thread_.joinable() && "a thread queue cannot be destroyed from its own thread");
  }

  void begin() {
    thread_ = std::thread([this] { loop(); });
  }

  // Stops the loop; unless called from the loop's own thread, waits for the thread to end.
  void stop() {
    std::lock_guard guard(stopLock_);
    io_.stop();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  asio::io_context::executor_type executor() { return io_.get_executor(); }

 private:
  void loop() { runPollingAfterWork(io_); }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::mutex stopLock_;
  std::thread thread_;
};

// A serial queue that owns its loop; the loop is shared with AsioDispatcher's
// list only while shutdown() stops it.
class ThreadQueue final : public AsioQueue<asio::io_context::executor_type> {
 public:
  ThreadQueue(std::string label, std::shared_ptr<ThreadLoop> loop)
      : AsioQueue(std::move(label), loop->executor()), loop_(std::move(loop)) {}
  ~ThreadQueue() override { loop_->stop(); }

 private:
  std::shared_ptr<ThreadLoop> loop_;
};

}  // namespace

// The thread queues of an AsioDispatcher, held weakly, so that either may go first.
struct AsioDispatcher::ThreadLoops {
  std::mutex lock;
  bool stopped = false;
  std::vector<std::weak_ptr<ThreadLoop>> loops;
};

AsioDispatcher::AsioDispatcher(unsigned poolThreads)
    : guard_(asio::make_work_guard(io_)),
      pool_(poolThreads ? poolThreads : kDefaultPoolThreads),
      threadLoops_(std::make_shared<ThreadLoops>()),
      main_(std::make_unique<AsioQueue<asio::io_context::executor_type>>("main", io_.get_executor())) {
  network_ = makeThreadQueue("network");
}

AsioDispatcher::~AsioDispatcher() { shutdown(); }

void AsioDispatcher::shutdown() {
  stop();
  std::vector<std::shared_ptr<ThreadLoop>> running;
  {
    std::lock_guard guard(threadLoops_->lock);
    threadLoops_->stopped = true;
    for (const auto& weak : threadLoops_->loops)
      if (auto loop = weak.lock()) running.push_back(std::move(loop));
    threadLoops_->loops.clear();
  }
  for (const auto& loop : running) loop->stop();
  pool_.stop();
  pool_.join();
}

std::unique_ptr<Queue> AsioDispatcher::makeSerialQueue(std::string label) {
  return std::make_unique<AsioQueue<asio::strand<asio::thread_pool::executor_type>>>(
      std::move(label), asio::make_strand(pool_.get_executor()));
}

std::unique_ptr<Queue> AsioDispatcher::makeConcurrentQueue(std::string label) {
  return std::make_unique<AsioQueue<asio::thread_pool::executor_type>>(std::move(label), pool_.get_executor());
}

std::unique_ptr<Queue> AsioDispatcher::makeThreadQueue(std::string label) {
  auto loop = std::make_shared<ThreadLoop>();
  {
    std::lock_guard guard(threadLoops_->lock);
    std::erase_if(threadLoops_->loops, [](const std::weak_ptr<ThreadLoop>& weak) { return weak.expired(); });
    if (!threadLoops_->stopped) {
      threadLoops_->loops.push_back(loop);
      loop->begin();
    }
  }
  return std::make_unique<ThreadQueue>(std::move(label), std::move(loop));
}

void AsioDispatcher::run() { runPollingAfterWork(io_); }

void AsioDispatcher::runFor(double seconds) {
  if (io_.stopped()) return;
  io_.run_for(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
}

void AsioDispatcher::sleep(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool AsioDispatcher::awaitMain(std::function<void(Task done)> start) {
  if (main_->isCurrent()) return false;
  auto finished = std::make_shared<std::promise<void>>();
  auto called = std::make_shared<std::once_flag>();
  std::future<void> future = finished->get_future();
  main_->async([start = std::move(start), finished = std::move(finished), called] {
    start([finished, called] { std::call_once(*called, [&] { finished->set_value(); }); });
  });
  // A main loop that has stopped never runs the task: the caller is let go rather than held forever.
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    if (io_.stopped()) return false;
  try {
    future.get();
    return true;
  } catch (const std::future_error&) {
    return false;  // the completion went without being called
  }
}

void AsioDispatcher::stop() {
  guard_.reset();
  io_.stop();
}

ManualDispatcher::ManualDispatcher()
    : main_(std::make_unique<ManualQueue<asio::io_context::executor_type>>("main", *this, io_.get_executor())),
      network_(makeThreadQueue("network")) {}

ManualDispatcher::~ManualDispatcher() {
  // Delayed tasks go first, while the loop they were bound to still exists.
  std::map<TimerEntry, std::pair<asio::any_io_executor, Task>> pending;
  {
    std::lock_guard guard(lock_);
    pending.swap(timers_);
  }
}

std::unique_ptr<Queue> ManualDispatcher::makeSerialQueue(std::string label) {
  return std::make_unique<ManualQueue<asio::strand<asio::io_context::executor_type>>>(
      std::move(label), *this, asio::make_strand(io_.get_executor()));
}

std::unique_ptr<Queue> ManualDispatcher::makeConcurrentQueue(std::string label) {
  return std::make_unique<ManualQueue<asio::io_context::executor_type>>(std::move(label), *this, io_.get_executor());
}

std::unique_ptr<Queue> ManualDispatcher::makeThreadQueue(std::string label) {
  return makeSerialQueue(std::move(label));
}

ManualDispatcher::TimerEntry ManualDispatcher::schedule(double due, asio::any_io_executor executor, Task task) {
  std::lock_guard guard(lock_);
  TimerEntry entry{due, ++scheduled_};
  timers_.emplace(entry, std::make_pair(std::move(executor), std::move(task)));
  return entry;
}

void ManualDispatcher::unschedule(const TimerEntry& entry) {
  std::pair<asio::any_io_executor, Task> dropped;
  std::lock_guard guard(lock_);
  auto found = timers_.find(entry);
  if (found == timers_.end()) return;
  dropped = std::move(found->second);
  timers_.erase(found);
}

size_t ManualDispatcher::pendingTimers() const {
  std::lock_guard guard(lock_);
  return timers_.size();
}

void ManualDispatcher::sleep(double seconds) { clock_.advance(seconds); }

bool ManualDispatcher::awaitMain(std::function<void(Task done)> start) {
  auto finished = std::make_shared<bool>(false);
  start([finished] { *finished = true; });
  while (!*finished) {
    // Called from the test itself rather than from a task, the loop may have run out of work before.
    if (io_.stopped()) io_.restart();
    if (io_.poll() > 0) continue;
    if (!fireNextTimer(std::numeric_limits<double>::infinity())) return false;
  }
  return true;
}

bool ManualDispatcher::fireNextTimer(double target) {
  std::unique_lock guard(lock_);
  auto first = timers_.begin();
  if (first == timers_.end() || first->first.first > target) return false;
  const double due = first->first.first;
  auto [executor, task] = std::move(first->second);
  timers_.erase(first);
  guard.unlock();
  clock_.advance(due - clock_.monotonic());
  asio::post(executor, std::move(task));
  return true;
}

void ManualDispatcher::runUntilIdle() {
  for (;;) {
    io_.restart();
    if (io_.poll() == 0) return;
  }
}

void ManualDispatcher::advance(double seconds) {
  const double target = clock_.monotonic() + std::max(0.0, seconds);
  do {
    runUntilIdle();
  } while (fireNextTimer(target));
  clock_.advance(target - clock_.monotonic());
  runUntilIdle();
}

bool ManualDispatcher::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(timeoutSeconds));
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    io_.restart();
    // With no socket or task outstanding the loop returns at once; wait a little for the peer.
    if (io_.run_one_for(std::chrono::milliseconds(20)) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zidaz
