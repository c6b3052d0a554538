#include "platform/standin/standin_network_watch.h"

#include <algorithm>

namespace zidaz {

struct StandInDelivery : std::enable_shared_from_this<StandInDelivery> {
  StandInDelivery(Queue& queue, std::function<void(const NetworkPath&)> onPath, Task onWake)
      : queue(queue), onPath(std::move(onPath)), onWake(std::move(onWake)) {}

  Queue& queue;
  const std::function<void(const NetworkPath&)> onPath;
  const Task onWake;
  mutable std::mutex lock;
  bool live = true;

  bool isLive() const {
    std::lock_guard guard(lock);
    return live;
  }

  // Posts under the lock that end() takes, so the queue is still there; a task
  // that finds the delivery ended by the time it runs does nothing.
  void post(std::function<void(StandInDelivery&)> task) {
    std::lock_guard guard(lock);
    if (!live) return;
    queue.async([self = shared_from_this(), task = std::move(task)] {
      if (self->isLive()) task(*self);
    });
  }

  void end() {
    std::lock_guard guard(lock);
    live = false;
  }
};

namespace {

void deliverPath(StandInDelivery& delivery, PathStatus status) {
  delivery.post([status](StandInDelivery& self) { self.onPath(NetworkPath{status}); });
}

// Calls `each` for the live entries and forgets the others.
template <typename Each>
void forLive(std::vector<std::weak_ptr<StandInDelivery>>& list, Each each) {
  std::erase_if(list, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : list)
    if (auto delivery = weak.lock()) each(*delivery);
}

class StandInObservation final : public Observation {
 public:
  explicit StandInObservation(std::shared_ptr<StandInDelivery> delivery) : delivery_(std::move(delivery)) {}
  ~StandInObservation() override { delivery_->end(); }

 private:
  std::shared_ptr<StandInDelivery> delivery_;
};

}  // namespace

class StandInPathMonitor final : public NetworkPathMonitor {
 public:
  explicit StandInPathMonitor(StandInNetworkWatch& watch) : watch_(watch) {}
  ~StandInPathMonitor() override {
    if (delivery_) delivery_->end();
  }

  void start(Queue& queue, UpdateHandler handler) override {
    delivery_ = std::make_shared<StandInDelivery>(queue, std::move(handler), nullptr);
    watch_.add(delivery_);
    deliverPath(*delivery_, watch_.status());
  }

 private:
  StandInNetworkWatch& watch_;
  std::shared_ptr<StandInDelivery> delivery_;
};

std::unique_ptr<NetworkPathMonitor> StandInNetworkWatch::makePathMonitor() {
  return std::make_unique<StandInPathMonitor>(*this);
}

void StandInNetworkWatch::add(const std::shared_ptr<StandInDelivery>& delivery) {
  std::lock_guard guard(lock_);
  monitors_.push_back(delivery);
}

PathStatus StandInNetworkWatch::status() const {
  JSON section = mac_.section(kSection);
  auto satisfied = section.find("satisfied");
  bool down = satisfied != section.end() && satisfied->is_boolean() && !satisfied->get<bool>();
  return down ? PathStatus::unsatisfied : PathStatus::satisfied;
}

void StandInNetworkWatch::changePath(PathStatus status) {
  mac_.change([status](JSON& model) {
    JSON& section = model[kSection];
    if (!section.is_object()) section = JSON::object();
    section["satisfied"] = status == PathStatus::satisfied;
  });
  std::lock_guard guard(lock_);
  forLive(monitors_, [status](StandInDelivery& delivery) { deliverPath(delivery, status); });
}

std::unique_ptr<Observation> StandInWakeObserver::observeDidWake(Queue& queue, Task handler) {
  auto delivery = std::make_shared<StandInDelivery>(queue, nullptr, std::move(handler));
  std::lock_guard guard(lock_);
  observers_.push_back(delivery);
  return std::make_unique<StandInObservation>(delivery);
}

void StandInWakeObserver::wake() {
  std::lock_guard guard(lock_);
  forLive(observers_, [](StandInDelivery& delivery) { delivery.post([](StandInDelivery& self) { self.onWake(); }); });
}

}  // namespace zidaz
