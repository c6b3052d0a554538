#pragma once

// Watching the network and the Mac's sleep: a path monitor that reports whether
// the network can be used (NWPathMonitor on a Mac, rtnetlink here), and the
// workspace's did-wake notification (a Mac only: here the stand-in's).

#include "base/dispatch.h"

#include <functional>
#include <memory>

namespace zidaz {

enum class PathStatus { satisfied, unsatisfied };

struct NetworkPath {
  PathStatus status = PathStatus::unsatisfied;
};

// A monitor of the path over all interfaces. Its first update arrives right after
// it starts, the others whenever an interface or an address changes. Destroying
// it stops the updates.
class NetworkPathMonitor {
 public:
  using UpdateHandler = std::function<void(const NetworkPath& path)>;

  virtual ~NetworkPathMonitor() = default;
  // Starts watching; `handler` runs on `queue`, which must outlive the monitor. Called once.
  virtual void start(Queue& queue, UpdateHandler handler) = 0;
};

class NetworkWatch {
 public:
  virtual ~NetworkWatch() = default;
  virtual std::unique_ptr<NetworkPathMonitor> makePathMonitor() = 0;
};

// Held while its handler should run; destroying it removes the observer.
class Observation {
 public:
  virtual ~Observation() = default;
};

class WakeObserver {
 public:
  virtual ~WakeObserver() = default;
  // Runs `handler` on `queue` (which must outlive the observation) each time the Mac wakes from sleep.
  virtual std::unique_ptr<Observation> observeDidWake(Queue& queue, Task handler) = 0;
};

}  // namespace zidaz
