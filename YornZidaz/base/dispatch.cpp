#include "base/dispatch.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

namespace zidaz {

double SystemClock::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

double ManualClock::now() const {
  std::lock_guard guard(lock_);
  return now_;
}

void ManualClock::set(double seconds) {
  std::lock_guard guard(lock_);
  now_ = seconds;
}

namespace {

// A queue of the real dispatcher: posts to its executor, delays with a steady timer.
class AsioQueue final : public Queue {
 public:
  AsioQueue(std::string label, asio::any_io_executor executor)
      : Queue(std::move(label)), executor_(std::move(executor)) {}

  void async(Task task) override { asio::post(executor_, std::move(task)); }

  void asyncAfter(double seconds, Task task) override {
    auto timer = std::make_shared<asio::steady_timer>(executor_);
    timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(0.0, seconds))));
    timer->async_wait([timer, task = std::move(task)](const std::error_code& error) {
      if (!error) task();
    });
  }

  asio::any_io_executor executor() override { return executor_; }

 private:
  asio::any_io_executor executor_;
};

// A queue of the manual dispatcher: posts to the shared io_context, delays through the manual clock.
class ManualQueue final : public Queue {
 public:
  ManualQueue(std::string label, ManualDispatcher& owner, asio::any_io_executor executor)
      : Queue(std::move(label)), owner_(owner), executor_(std::move(executor)) {}

  void async(Task task) override { asio::post(executor_, std::move(task)); }

  void asyncAfter(double seconds, Task task) override {
    owner_.schedule(owner_.clock().now() + std::max(0.0, seconds), executor_, std::move(task));
  }

  asio::any_io_executor executor() override { return executor_; }

 private:
  ManualDispatcher& owner_;
  asio::any_io_executor executor_;
};

}  // namespace

AsioDispatcher::AsioDispatcher(unsigned poolThreads)
    : guard_(asio::make_work_guard(io_)),
      pool_(poolThreads ? poolThreads : std::max(4u, std::thread::hardware_concurrency())),
      main_(std::make_unique<AsioQueue>("main", io_.get_executor())) {}

AsioDispatcher::~AsioDispatcher() { shutdown(); }

void AsioDispatcher::shutdown() {
  stop();
  pool_.stop();
  pool_.join();
}

std::unique_ptr<Queue> AsioDispatcher::makeSerialQueue(std::string label) {
  return std::make_unique<AsioQueue>(std::move(label), asio::make_strand(pool_.get_executor()));
}

std::unique_ptr<Queue> AsioDispatcher::makeConcurrentQueue(std::string label) {
  return std::make_unique<AsioQueue>(std::move(label), pool_.get_executor());
}

void AsioDispatcher::run() { io_.run(); }

void AsioDispatcher::stop() {
  guard_.reset();
  io_.stop();
}

ManualDispatcher::ManualDispatcher()
    : main_(std::make_unique<ManualQueue>("main", *this, io_.get_executor())) {}

ManualDispatcher::~ManualDispatcher() = default;

std::unique_ptr<Queue> ManualDispatcher::makeSerialQueue(std::string label) {
  return std::make_unique<ManualQueue>(std::move(label), *this, asio::make_strand(io_.get_executor()));
}

std::unique_ptr<Queue> ManualDispatcher::makeConcurrentQueue(std::string label) {
  return std::make_unique<ManualQueue>(std::move(label), *this, io_.get_executor());
}

void ManualDispatcher::schedule(double due, asio::any_io_executor executor, Task task) {
  std::lock_guard guard(lock_);
  timers_.emplace(due, std::make_pair(std::move(executor), std::move(task)));
}

size_t ManualDispatcher::pendingTimers() const {
  std::lock_guard guard(lock_);
  return timers_.size();
}

void ManualDispatcher::runUntilIdle() {
  for (;;) {
    io_.restart();
    if (io_.poll() == 0) return;
  }
}

void ManualDispatcher::advance(double seconds) {
  const double target = clock_.now() + seconds;
  for (;;) {
    runUntilIdle();
    std::unique_lock guard(lock_);
    auto first = timers_.begin();
    if (first == timers_.end() || first->first > target) break;
    double due = first->first;
    auto [executor, task] = std::move(first->second);
    timers_.erase(first);
    guard.unlock();
    if (due > clock_.now()) clock_.set(due);
    asio::post(executor, std::move(task));
  }
  clock_.set(target);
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
