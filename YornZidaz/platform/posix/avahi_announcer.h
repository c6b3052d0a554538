#pragma once

#include "platform/announcer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

namespace zidaz {

// Bonjour through the Avahi daemon, reached on the system bus. Each
// announcement has its own client and event loop thread. When no daemon
// answers, the announcement stays silent (nothing is registered, no event
// arrives) and the announcer says so once in the log; the agent works on
// unannounced.
class AvahiAnnouncer final : public Announcer {
 public:
  using Log = std::function<void(std::string_view line)>;

  // `log` receives the diagnostic lines (logLine when none is given).
  explicit AvahiAnnouncer(Log log = {});

  std::unique_ptr<Announcement> announce(const ServiceRecord& record, Queue& queue, Events events) override;

 private:
  Log log_;
  std::atomic<bool> absenceLogged_{false};
};

}  // namespace zidaz
