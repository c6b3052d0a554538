// How the agent stays findable: the re-check of a lost Bonjour registration,
// and the restarts that follow the network and the Mac's sleep.

#include "zidaz/mac_identity.h"
#include "zidaz/zidaz.h"

namespace zidaz {

void Zidaz::recheckAnnouncement(const std::weak_ptr<HTTPServer>& server) {
  std::weak_ptr<Zidaz> weak = weak_from_this();
  dispatcher_.main().async([weak, server] {
    auto self = weak.lock();
    if (!self) return;
    self->recheckTimer_.start(5, [self = self.get(), server] {
      auto lost = server.lock();
      // A registration back within the 5 s, or a server replaced meanwhile, needs nothing.
      if (lost && self->server_ == lost && !lost->isAnnounced()) self->scheduleRestart(0.5);
    });
  });
}

void Zidaz::watchNetwork() {
  std::weak_ptr<Zidaz> weak = weak_from_this();
  Queue& main = dispatcher_.main();
  network_ = platform_.networkWatch.makePathMonitor();
  network_->start(main, [weak, &main](const NetworkPath& path) {
    main.async([weak, path] {
      if (auto self = weak.lock()) self->networkPathChanged(path);
    });
  });
  wakeObservation_ = platform_.wakeObserver.observeDidWake(main, [weak] {
    if (auto self = weak.lock()) self->didWake();
  });
}

void Zidaz::networkPathChanged(const NetworkPath& path) {
  if (path.status != PathStatus::satisfied) {
    networkWasDown_ = true;
    return;
  }
  const bool wasDown = std::exchange(networkWasDown_, false);
  if (wasDown) {
    scheduleRestart(1.5);
    return;
  }
  // The first update arrives right after the monitor starts and meets the
  // address the first start just announced, so an unchanged network restarts nothing.
  if (localIPv4(platform_.interfaces) != announcedAddress_) scheduleRestart(1.5);
}

void Zidaz::didWake() { scheduleRestart(3); }

}  // namespace zidaz
