#include "platform/standin/standin_announcer.h"

#include <utility>

namespace zidaz {

struct StandInAnnouncer::Entry : std::enable_shared_from_this<Entry> {
  Entry(ServiceRecord record, Queue& queue, Events events)
      : record(std::move(record)), queue(queue), events(std::move(events)) {}

  const ServiceRecord record;
  Queue& queue;
  const Events events;
  mutable std::mutex lock;
  bool live = true;

  bool isLive() const {
    std::lock_guard guard(lock);
    return live;
  }

  // Posts while holding the lock, so that the queue is still there: the
  // announcement ends the entry (under the same lock) before its owner lets the queue go.
  void post(bool added) {
    std::lock_guard guard(lock);
    if (!live) return;
    queue.async([self = shared_from_this(), added] {
      if (!self->isLive()) return;
      if (added && self->events.added)
        self->events.added(serviceEndpoint(self->record.name, self->record.type, self->record.domain));
      if (!added && self->events.removed) self->events.removed();
    });
  }

  // True when this call ended it.
  bool end() {
    std::lock_guard guard(lock);
    return std::exchange(live, false);
  }
};

namespace {

class StandInAnnouncement final : public Announcement {
 public:
  StandInAnnouncement(std::shared_ptr<StandInAnnouncer::Entry> entry, Journal& journal)
      : entry_(std::move(entry)), journal_(journal) {}
  // A server dropped without stop() may go after the stand-in Mac, so only cancel() writes to the journal.
  ~StandInAnnouncement() override { entry_->end(); }

  void cancel() override;

 private:
  std::shared_ptr<StandInAnnouncer::Entry> entry_;
  Journal& journal_;
};

JSON recordJSON(const ServiceRecord& record) {
  JSON txt = JSON::object();
  for (const auto& [key, value] : record.txt) txt[key] = value;
  return {{"name", record.name}, {"type", record.type}, {"domain", record.domain}, {"port", record.port}, {"txt", txt}};
}

}  // namespace

void StandInAnnouncement::cancel() {
  if (entry_->end()) journal_.record("announcer", "cancel", {{"name", entry_->record.name}});
}

std::unique_ptr<Announcement> StandInAnnouncer::announce(const ServiceRecord& record, Queue& queue, Events events) {
  auto entry = std::make_shared<Entry>(record, queue, std::move(events));
  {
    std::lock_guard guard(lock_);
    entries_.push_back(entry);
  }
  journal_.record("announcer", "register", recordJSON(record));
  JSON section = mac_.section(kSection);
  auto registers = section.find("registers");
  if (registers == section.end() || !registers->is_boolean() || registers->get<bool>()) entry->post(true);
  return std::make_unique<StandInAnnouncement>(entry, journal_);
}

std::vector<StandInAnnouncer::Registration> StandInAnnouncer::registrations() const {
  std::lock_guard guard(lock_);
  std::vector<Registration> out;
  for (const auto& entry : entries_) out.push_back({entry->record, entry->isLive()});
  return out;
}

std::shared_ptr<StandInAnnouncer::Entry> StandInAnnouncer::newestLive() const {
  std::lock_guard guard(lock_);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if ((*it)->isLive()) return *it;
  return nullptr;
}

bool StandInAnnouncer::reportAdded() {
  auto entry = newestLive();
  if (entry) entry->post(true);
  return entry != nullptr;
}

bool StandInAnnouncer::reportRemoved() {
  auto entry = newestLive();
  if (entry) entry->post(false);
  return entry != nullptr;
}

}  // namespace zidaz
