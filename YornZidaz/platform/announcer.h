#pragma once

// Announcing a service on the local network: Bonjour on a Mac, Avahi here. The
// service is registered once the announcer has it; the announcer reports when
// the registration is in place and when it goes away, as often as that happens,
// until the announcement is cancelled.

#include "base/dispatch.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zidaz {

struct ServiceRecord {
  std::string name;    // the instance name ("Studio")
  std::string type;    // "_drumel._tcp"
  std::string domain;  // empty: the default domain
  uint16_t port = 0;
  std::map<std::string, std::string> txt;
};

// One registration. Cancelling it, or destroying it, withdraws the service; no
// event of it runs afterwards, not even one already posted.
class Announcement {
 public:
  virtual ~Announcement() = default;
  virtual void cancel() = 0;
};

class Announcer {
 public:
  struct Events {
    // The service is registered; `endpoint` names it as registered ("Studio._drumel._tcp.local.").
    std::function<void(const std::string& endpoint)> added;
    // The registration is gone.
    std::function<void()> removed;
  };

  virtual ~Announcer() = default;
  // Registers the service. Its events run on `queue`, which must outlive the announcement.
  virtual std::unique_ptr<Announcement> announce(const ServiceRecord& record, Queue& queue, Events events) = 0;
};

// The name of a registered service as Bonjour writes an endpoint: "name.type.domain.", "local" by default.
inline std::string serviceEndpoint(const std::string& name, const std::string& type, const std::string& domain) {
  return name + "." + type + "." + (domain.empty() ? std::string("local") : domain) + ".";
}

}  // namespace zidaz
