#pragma once

#include "platform/announcer.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_mac.h"

#include <memory>
#include <mutex>
#include <vector>

namespace zidaz {

// The stand-in's Bonjour: every registration and cancellation goes to the
// journal (service "announcer"). A registration is reported added right away
// unless the "announcer" section's "registers" is false; a test (or nothing, in
// the running agent) reports the later changes with reportAdded and
// reportRemoved.
class StandInAnnouncer final : public Announcer {
 public:
  static constexpr char kSection[] = "announcer";
  static JSON defaultSection() { return JSON::object(); }

  StandInAnnouncer(StandInMac& mac, Journal& journal) : mac_(mac), journal_(journal) {}

  std::unique_ptr<Announcement> announce(const ServiceRecord& record, Queue& queue, Events events) override;

  struct Registration {
    ServiceRecord record;
    bool live = false;  // neither cancelled nor destroyed
  };
  // Every registration made so far, oldest first.
  std::vector<Registration> registrations() const;

  // Reports the newest live registration as added (or removed) on its queue; false when none is live.
  bool reportAdded();
  bool reportRemoved();

  // Shared by the announcer and the announcement it handed out, which may outlive it.
  struct Entry;

 private:
  std::shared_ptr<Entry> newestLive() const;

  StandInMac& mac_;
  Journal& journal_;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace zidaz
