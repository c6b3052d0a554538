#include "platform/posix/avahi_announcer.h"

#include "base/log.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <mutex>
#include <string>

namespace zidaz {

namespace {

struct PollDeleter {
  void operator()(AvahiThreadedPoll* poll) const { avahi_threaded_poll_free(poll); }
};
struct ClientDeleter {
  void operator()(AvahiClient* client) const { avahi_client_free(client); }
};
struct GroupDeleter {
  void operator()(AvahiEntryGroup* group) const { avahi_entry_group_free(group); }
};
struct ListDeleter {
  void operator()(AvahiStringList* list) const { avahi_string_list_free(list); }
};
struct TextDeleter {
  void operator()(char* text) const { avahi_free(text); }
};

// Whether the announcement still wants its events; shared with the tasks it posted.
struct Liveness {
  std::mutex lock;
  bool live = true;

  bool isLive() {
    std::lock_guard guard(lock);
    return live;
  }
};

// One registration with its own client and event loop thread. Avahi calls back
// on that thread with the loop's lock held (or inside avahi_client_new, before
// the thread starts); every callback only posts to the events' queue.
class AvahiAnnouncement final : public Announcement {
 public:
  AvahiAnnouncement(const ServiceRecord& record, Queue& queue, Announcer::Events events, AvahiAnnouncer::Log log)
      : record_(record), name_(record.name), queue_(queue), events_(std::move(events)), log_(std::move(log)) {}
  ~AvahiAnnouncement() override { cancel(); }

  // Connects to the daemon and starts registering; the Avahi error when no daemon answers.
  std::optional<int> connect() {
    poll_.reset(avahi_threaded_poll_new());
    if (!poll_) return AVAHI_ERR_NO_MEMORY;
    int error = 0;
    // The client talks to the daemon over D-Bus here, synchronously: a missing
    // bus or daemon fails at once.
    client_.reset(avahi_client_new(avahi_threaded_poll_get(poll_.get()), AvahiClientFlags(0), clientChanged, this, &error));
    if (!client_) return error;
    if (avahi_threaded_poll_start(poll_.get()) < 0) return AVAHI_ERR_FAILURE;
    started_ = true;
    return std::nullopt;
  }

  void cancel() override {
    {
      std::lock_guard guard(liveness_->lock);
      liveness_->live = false;
    }
    // Joins the loop thread, so no callback runs while the objects go.
    if (started_) avahi_threaded_poll_stop(poll_.get());
    started_ = false;
    group_.reset();
    client_.reset();
    poll_.reset();
  }

 private:
  static void clientChanged(AvahiClient* client, AvahiClientState state, void* context) {
    auto& self = *static_cast<AvahiAnnouncement*>(context);
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        if (!self.group_ || avahi_entry_group_is_empty(self.group_.get())) self.publish(client);
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The daemon's host name changed or collided: it withdraws the service and
        // runs again later, when it is published anew.
        self.withdrawn();
        if (self.group_) avahi_entry_group_reset(self.group_.get());
        break;
      case AVAHI_CLIENT_FAILURE:
        // The daemon went away. The agent's re-check restarts the server, which announces again.
        self.withdrawn();
        if (self.client_) self.log("Bonjour announcement lost: " + std::string(avahi_strerror(avahi_client_errno(client))));
        break;
      case AVAHI_CLIENT_CONNECTING:
        break;
    }
  }

  static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
    auto& self = *static_cast<AvahiAnnouncement*>(context);
    AvahiClient* client = avahi_entry_group_get_client(group);
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED: {
        self.established_ = true;
        const char* domain = self.record_.domain.empty() ? avahi_client_get_domain_name(client) : nullptr;
        self.post(serviceEndpoint(self.name_, self.record_.type, domain ? domain : self.record_.domain));
        break;
      }
      case AVAHI_ENTRY_GROUP_COLLISION:
        // Another host has the name: take the next one ("Studio #2"), as Bonjour does.
        self.withdrawn();
        self.rename();
        avahi_entry_group_reset(group);
        self.publish(client);
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        self.withdrawn();
        self.log("Bonjour registration failed: " + std::string(avahi_strerror(avahi_client_errno(client))));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  void publish(AvahiClient* client) {
    if (!group_) group_.reset(avahi_entry_group_new(client, groupChanged, this));
    if (!group_) {
      log("no Bonjour announcement: " + std::string(avahi_strerror(avahi_client_errno(client))));
      return;
    }
    std::unique_ptr<AvahiStringList, ListDeleter> txt;
    for (const auto& [key, value] : record_.txt) {
      AvahiStringList* longer = avahi_string_list_add_pair(txt.get(), key.c_str(), value.c_str());
      if (!longer) return;
      static_cast<void>(txt.release());  // now the tail of `longer`
      txt.reset(longer);
    }
    const char* domain = record_.domain.empty() ? nullptr : record_.domain.c_str();
    int result = AVAHI_ERR_COLLISION;
    // A service of this host already holds the name: take the next one until one is free.
    for (int attempt = 0; attempt < 16 && result == AVAHI_ERR_COLLISION; ++attempt) {
      if (attempt) rename();
      result = avahi_entry_group_add_service_strlst(group_.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                    AvahiPublishFlags(0), name_.c_str(), record_.type.c_str(), domain,
                                                    nullptr, record_.port, txt.get());
    }
    if (result >= 0) result = avahi_entry_group_commit(group_.get());
    if (result < 0) log("no Bonjour announcement: " + std::string(avahi_strerror(result)));
  }

  void rename() {
    std::unique_ptr<char, TextDeleter> next(avahi_alternative_service_name(name_.c_str()));
    if (next) name_ = next.get();
  }

  void withdrawn() {
    if (!established_) return;
    established_ = false;
    post(std::nullopt);
  }

  // Posts `added` with the endpoint, or `removed` without one.
  void post(std::optional<std::string> endpoint) {
    queue_.async([liveness = liveness_, events = events_, endpoint = std::move(endpoint)] {
      if (!liveness->isLive()) return;
      if (endpoint && events.added) events.added(*endpoint);
      if (!endpoint && events.removed) events.removed();
    });
  }

  void log(const std::string& line) const { log_(line); }

  const ServiceRecord record_;
  std::string name_;  // the name being registered, changed by collisions
  Queue& queue_;
  const Announcer::Events events_;
  const AvahiAnnouncer::Log log_;
  std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
  bool started_ = false;
  bool established_ = false;
  std::unique_ptr<AvahiThreadedPoll, PollDeleter> poll_;
  std::unique_ptr<AvahiClient, ClientDeleter> client_;
  std::unique_ptr<AvahiEntryGroup, GroupDeleter> group_;
};

// A registration that never happened: no daemon answered.
class SilentAnnouncement final : public Announcement {
 public:
  void cancel() override {}
};

}  // namespace

AvahiAnnouncer::AvahiAnnouncer(Log log)
    : log_(log ? std::move(log) : Log([](std::string_view line) { logLine(line); })) {}

std::unique_ptr<Announcement> AvahiAnnouncer::announce(const ServiceRecord& record, Queue& queue, Events events) {
  auto announcement = std::make_unique<AvahiAnnouncement>(record, queue, std::move(events), log_);
  if (auto error = announcement->connect()) {
    if (!absenceLogged_.exchange(true))
      log_("no Bonjour announcement: the Avahi daemon does not answer (" + std::string(avahi_strerror(*error)) + ")");
    return std::make_unique<SilentAnnouncement>();
  }
  return announcement;
}

}  // namespace zidaz
