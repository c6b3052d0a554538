#pragma once

// The agent's HTTP listener: one request and one reply per connection, no
// keep-alive, no chunked transfer. It knows nothing of routes or signatures: it
// hands every request to the handler with a reply function that may be called
// later, from any thread, exactly once.

#include "base/dispatch.h"
#include "platform/announcer.h"
#include "http/http_message.h"

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

// What the listener reports: setting up, waiting for the network (no address
// to listen on yet), ready, or failed.
enum class ListenerState { setup, waiting, ready, failed };

// True for 127.0.0.0/8, ::1 and IPv4-mapped loopback addresses.
bool isLoopback(const asio::ip::address& address);

class HTTPServer : public std::enable_shared_from_this<HTTPServer> {
 public:
  using Reply = std::function<void(HTTPResponse)>;
  using Handler = std::function<void(HTTPRequest, Reply)>;
  using StateHandler = std::function<void(ListenerState, const std::string& error)>;

  // A connection that has not delivered a whole request within this time is closed.
  static constexpr double kReadTimeLimit = 30;
  // At most this many connections may be reading a request; the one that has waited longest makes room.
  static constexpr size_t kMaxReadingConnections = 64;

  // Makes the server on the dispatcher's network queue, one thread for the
  // listener and every connection; nothing listens yet.
  // Its Bonjour service goes through `announcer`, which must outlive the server.
  static std::shared_ptr<HTTPServer> make(Dispatcher& dispatcher, Announcer& announcer, uint16_t port,
                                          Handler handler);
  ~HTTPServer();

  // Binds the port on all interfaces and starts accepting; every listener state
  // goes to the handler on the server's queue.
  void start(StateHandler stateHandler);
  // Announces the service (default domain, TXT record from `txt`) on the
  // listener: registered as soon as the listener is ready, on the port it bound.
  void announce(std::string name, std::string type, std::map<std::string, std::string> txt);
  // Stops listening and withdraws the service. Connections already accepted go on until they finish.
  void stop();

  bool isAnnounced() const { return announced_.load(); }
  // The port actually bound (useful when the server was made on port 0), or 0.
  uint16_t localPort() const { return boundPort_.load(); }
  Queue& queue() { return queue_; }

  // Run when the Bonjour registration is removed.
  void setOnUnannounced(std::function<void()> callback);

  class Connection;

 private:
  HTTPServer(Dispatcher& dispatcher, Announcer& announcer, uint16_t port, Handler handler);

  void reportState(ListenerState state, const std::string& error);
  void registerService();
  void registrationChanged(bool added, const std::string& endpoint);
  void awaitConnections();
  void acceptWaiting();
  void admit(int descriptor, bool isLocal);
  void listReading(const std::shared_ptr<Connection>& connection);
  void finishedReading(Connection& connection);
  void handOver(const std::shared_ptr<Connection>& connection, HTTPRequest request);

  friend class Connection;

  // Connections since the allocator was last trimmed; after this many, a quiet second trims it.
  static constexpr size_t kTrimAfterConnections = 256;
  // Connections taken from the listen queue in one turn before other work gets its turn.
  static constexpr int kAcceptsPerTurn = 32;

  Queue& queue_;
  uint16_t port_;
  Handler handler_;
  StateHandler stateHandler_;
  std::function<void()> onUnannounced_;
  Announcer& announcer_;
  std::optional<ServiceRecord> service_;
  std::unique_ptr<Announcement> announcement_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp protocol_ = asio::ip::tcp::v6();  // of the listener, and so of every connection
  // The connections that wait for the rest of their request, longest waiting first.
  std::list<std::weak_ptr<Connection>> reading_;
  // One read buffer for every connection: they all read on the server's one thread, each read handed on at once.
  std::vector<char> readBuffer_;
  size_t admitted_ = 0;
  Timer trim_;
  std::atomic<bool> announced_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<uint16_t> boundPort_{0};
};

}  // namespace zidaz
