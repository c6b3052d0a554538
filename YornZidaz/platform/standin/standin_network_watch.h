#pragma once

#include "platform/network_watch.h"
#include "platform/standin/standin_mac.h"

#include <memory>
#include <mutex>
#include <vector>

namespace zidaz {

// One handler on its queue, shared by a stand-in service and the monitor or
// observation it handed out (which may outlive the service).
struct StandInDelivery;

// The stand-in's path monitor: the path is usable unless the "network"
// section's "satisfied" is false. A monitor reports that status right after it
// starts; a test reports later paths with changePath.
class StandInNetworkWatch final : public NetworkWatch {
 public:
  static constexpr char kSection[] = "network";
  static JSON defaultSection() { return JSON::object(); }

  explicit StandInNetworkWatch(StandInMac& mac) : mac_(mac) {}

  std::unique_ptr<NetworkPathMonitor> makePathMonitor() override;

  PathStatus status() const;
  // Sets the status in the model and reports it to every started monitor, also
  // when it did not change (an address that changes while the path stays usable).
  void changePath(PathStatus status);

 private:
  friend class StandInPathMonitor;
  void add(const std::shared_ptr<StandInDelivery>& delivery);

  StandInMac& mac_;
  std::mutex lock_;
  std::vector<std::weak_ptr<StandInDelivery>> monitors_;
};

// The stand-in's wake notification. Linux offers the agent nothing to wire it
// to, so only wake() sends it: a test, or the running agent on SIGUSR1.
class StandInWakeObserver final : public WakeObserver {
 public:
  std::unique_ptr<Observation> observeDidWake(Queue& queue, Task handler) override;
  // Runs every live observer's handler on its queue.
  void wake();

 private:
  std::mutex lock_;
  std::vector<std::weak_ptr<StandInDelivery>> observers_;
};

}  // namespace zidaz
