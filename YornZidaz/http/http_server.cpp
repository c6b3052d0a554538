#include "http/http_server.h"

#include "base/log.h"

#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zidaz {

bool isLoopback(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  auto v6 = address.to_v6();
  if (v6.is_loopback()) return true;
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
  return false;
}

namespace {

// Whether the peer of an accepted connection is a loopback address.
bool isLoopbackPeer(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return isLoopback(asio::ip::address_v4(ntohl(v4.sin_addr.s_addr)));
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
    return isLoopback(asio::ip::address_v6(bytes, v6.sin6_scope_id));
  }
  return false;
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

// One accepted connection: reads until its request is whole, then waits for the
// single reply, writes it and closes. Everything but the reply's arrival runs on
// the server's queue, one thread.
//
// A connection whose request is there when it is accepted, whose reply is made
// in place and taken whole by the socket costs four socket calls (accept,
// read, write, close) and nothing else. Only a connection that must wait (for
// the rest of its request, for room to write its reply, for a linger) joins
// the event loop and arms its one owned timer, which holds the deadline of the
// phase it is in (reading, writing, lingering) and goes with the connection.
class HTTPServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Takes over `descriptor`, a non-blocking connected socket.
  Connection(std::weak_ptr<HTTPServer> server, int descriptor, asio::ip::tcp protocol, bool isLocal, Queue& queue)
      : server_(std::move(server)),
        descriptor_(descriptor),
        socket_(queue.executor()),
        protocol_(protocol),
        queue_(queue),
        isLocal_(isLocal) {}
  ~Connection() { close(); }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Set while the connection is among the server's reading connections.
  std::optional<std::list<std::weak_ptr<Connection>>::iterator> readingEntry;
  bool reading = true;

  // The request has usually arrived with the connection: read before waiting.
  void start() { readable({}); }

  // Closes the connection without a reply.
  void drop() {
    if (!reading) return;
    endReading();
    close();
  }

  void reply(HTTPResponse response) {
    if (replied_.exchange(true)) return;  // each connection receives exactly one reply
    // A reply made on the connection's own thread goes out in place.
    if (queue_.isCurrent()) {
      send(std::move(response));
      return;
    }
    asio::post(queue_.executor(), [self = shared_from_this(), response = std::move(response)]() mutable {
      self->send(std::move(response));
    });
  }

 private:
  // Puts the socket on the server's event loop, once; false (and closed) when that fails.
  bool joinLoop() {
    if (socket_.is_open()) return true;
    std::error_code error;
    socket_.assign(protocol_, descriptor_, error);
    if (error) {
      close();
      return false;
    }
    return true;
  }

  // Starts the deadline of the phase the connection enters; the timer is made on first use.
  void startDeadline(double seconds, void (Connection::*expire)()) {
    if (!deadline_.has_value()) deadline_.emplace(queue_);
    std::weak_ptr<Connection> weak = weak_from_this();
    deadline_->start(seconds, [weak, expire] {
      if (auto self = weak.lock()) ((*self).*expire)();
    });
  }

  void cancelDeadline() {
    if (deadline_) deadline_->cancel();
  }

  // The rest of the request is still to come: the connection waits on the loop,
  // among the reading connections, within the read limit counted from now.
  void awaitRequest(HTTPServer& server) {
    if (!readingEntry) {
      server.listReading(shared_from_this());
      if (!joinLoop()) {
        drop();
        return;
      }
      startDeadline(kReadTimeLimit, &Connection::drop);
    }
    socket_.async_wait(asio::ip::tcp::socket::wait_read,
                       [self = shared_from_this()](const std::error_code& error) { self->readable(error); });
  }

  // Reads what the socket holds into the server's buffer and hands it to the reader.
  void readable(const std::error_code& waitError) {
    if (!reading) return;
    auto server = server_.lock();
    if (!server) {  // the server is gone: the connection ends
      drop();
      return;
    }
    if (waitError) {
      drop();
      return;
    }
    std::vector<char>& buffer = server->readBuffer_;
    for (;;) {
      const ssize_t count = ::recv(descriptor_, buffer.data(), buffer.size(), 0);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && wouldBlock(errno)) {
        awaitRequest(*server);
        return;
      }
      if (count <= 0) {
        drop();  // the peer hung up or failed before its request was whole
        return;
      }
      // A full buffer may have left more in the socket.
      socketMayHoldMore_ = static_cast<size_t>(count) == buffer.size();
      switch (reader_.append(std::string_view(buffer.data(), static_cast<size_t>(count)))) {
        case HTTPRequestReader::Status::malformed:
          endReading();
          // The rest of a refused request may still be on its way.
          socketMayHoldMore_ = true;
          reply(HTTPResponse::error(400, "bad request"));
          return;
        case HTTPRequestReader::Status::complete: {
          HTTPRequest request = reader_.take();
          endReading();
          request.isLocal = isLocal_;
          handingOver_ = true;
          server->handOver(shared_from_this(), std::move(request));
          handingOver_ = false;
          return;
        }
        case HTTPRequestReader::Status::incomplete:
          if (reader_.bufferedBytes() > kMaxRequestBytes) {
            drop();
            return;
          }
          break;
      }
    }
  }

  // Reading is over: the deadline, the slot among the reading connections and the reader's buffer go.
  void endReading() {
    reading = false;
    cancelDeadline();
    reader_ = HTTPRequestReader();
    if (auto server = server_.lock()) server->finishedReading(*this);
  }

  void send(HTTPResponse response) {
    if (descriptor_ < 0) return;
    // Head and body go out in one write, at once when the socket takes them all.
    bytes_ = response.serialize();
    written_ = 0;
    writeSome();
  }

  // Every reply is followed by the end of the connection (a close, or a
  // half-close before a drain), so the last piece is held back for it: the
  // end then goes out in the same segment as the reply's tail, which spares
  // the peer and the loopback a packet and a wake-up.
  void writeSome() {
    while (written_ < bytes_.size()) {
      const ssize_t count =
          ::send(descriptor_, bytes_.data() + written_, bytes_.size() - written_, MSG_NOSIGNAL | MSG_MORE);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && wouldBlock(errno)) {
        awaitWritable();
        return;
      }
      if (count < 0) {
        close();
        return;
      }
      written_ += static_cast<size_t>(count);
    }
    finishReply();
  }

  void awaitWritable() {
    if (!writing_) {
      writing_ = true;
      if (!joinLoop()) return;
      // A peer that never reads its reply must not hold the connection forever.
      startDeadline(kReadTimeLimit, &Connection::close);
    }
    socket_.async_wait(asio::ip::tcp::socket::wait_write, [self = shared_from_this()](const std::error_code& error) {
      if (error) self->close();
      else self->writeSome();
    });
  }

  // The reply is out. A peer that may still be sending (the rest of a refused
  // request, or anything it sent while its reply was made elsewhere) is drained
  // after a half-close, so that unread bytes never turn the close into a reset
  // that loses the reply; otherwise the connection closes now. A reply made in
  // place, right after a read that emptied the socket, has nothing to drain.
  void finishReply() {
    std::string().swap(bytes_);
    if (handingOver_ && !socketMayHoldMore_) {
      close();
      return;
    }
    std::array<char, 512> sink;
    const ssize_t count = ::recv(descriptor_, sink.data(), sink.size(), 0);
    if (count <= 0) {  // nothing unread (would block), or the peer has closed
      close();
      return;
    }
    ::shutdown(descriptor_, SHUT_WR);
    if (!joinLoop()) return;
    startDeadline(2.0, &Connection::close);
    discard();
  }

  void discard() {
    socket_.async_wait(asio::ip::tcp::socket::wait_read, [self = shared_from_this()](const std::error_code& error) {
      if (error) return self->close();
      std::array<char, 512> sink;
      ssize_t count = 0;
      do count = ::recv(self->descriptor_, sink.data(), sink.size(), 0);
      while (count > 0 || (count < 0 && errno == EINTR));
      if (count < 0 && wouldBlock(errno)) return self->discard();
      self->close();
    });
  }

  void close() {
    cancelDeadline();
    if (descriptor_ < 0) return;
    if (socket_.is_open()) {
      std::error_code ignored;
      socket_.close(ignored);
    } else {
      ::close(descriptor_);
    }
    descriptor_ = -1;
  }

  std::weak_ptr<HTTPServer> server_;
  int descriptor_;                 // the connection's socket until it is closed, then -1
  asio::ip::tcp::socket socket_;   // owns the descriptor once the connection has joined the loop
  asio::ip::tcp protocol_;
  Queue& queue_;
  std::optional<Timer> deadline_;
  const bool isLocal_;
  HTTPRequestReader reader_;
  bool socketMayHoldMore_ = false;  // the last read filled the buffer, or the request was refused
  bool handingOver_ = false;        // the request is with the handler, inside the read that completed it
  bool writing_ = false;            // the reply waits for room in the socket
  std::string bytes_;               // the reply while it is written
  size_t written_ = 0;
  std::atomic<bool> replied_{false};
};

std::shared_ptr<HTTPServer> HTTPServer::make(Dispatcher& dispatcher, Announcer& announcer, uint16_t port,
                                             Handler handler) {
  return std::shared_ptr<HTTPServer>(new HTTPServer(dispatcher, announcer, port, std::move(handler)));
}

HTTPServer::HTTPServer(Dispatcher& dispatcher, Announcer& announcer, uint16_t port, Handler handler)
    : queue_(dispatcher.network()),
      port_(port),
      handler_(std::move(handler)),
      announcer_(announcer),
      acceptor_(queue_.executor()),
      readBuffer_(kMaxReadBytes),
      trim_(queue_) {}

HTTPServer::~HTTPServer() = default;

void HTTPServer::setOnUnannounced(std::function<void()> callback) {
  auto self = shared_from_this();
  asio::post(queue_.executor(), [self, callback = std::move(callback)] { self->onUnannounced_ = callback; });
}

void HTTPServer::reportState(ListenerState state, const std::string& error) {
  if (stopped_) return;
  if (state == ListenerState::waiting) logLine("listener waiting: " + error);
  if (state == ListenerState::failed) logLine("listener failed: " + error);
  if (stateHandler_) stateHandler_(state, error);
}

void HTTPServer::start(StateHandler stateHandler) {
  auto self = shared_from_this();
  asio::post(queue_.executor(), [self, stateHandler = std::move(stateHandler)]() mutable {
    self->stateHandler_ = std::move(stateHandler);
    if (self->stopped_) return;
    self->reportState(ListenerState::setup, {});
    std::error_code error;
    // All interfaces: IPv6 with IPv4-mapped addresses where the system has IPv6, else IPv4.
    asio::ip::tcp::endpoint endpoint(asio::ip::tcp::v6(), self->port_);
    self->acceptor_.open(endpoint.protocol(), error);
    if (!error) self->acceptor_.set_option(asio::ip::v6_only(false), error);
    if (error) {
      std::error_code ignored;
      self->acceptor_.close(ignored);
      endpoint = asio::ip::tcp::endpoint(asio::ip::tcp::v4(), self->port_);
      error.clear();
      self->acceptor_.open(endpoint.protocol(), error);
    }
    // Local endpoint reuse: a restarted listener may bind the port again at once.
    if (!error) self->acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    // Every reply goes out in one write as soon as it is made; the connections
    // accepted from this socket inherit the option, which spares a call on each.
    if (!error) self->acceptor_.set_option(asio::ip::tcp::no_delay(true), error);
    if (!error) self->acceptor_.bind(endpoint, error);
    if (!error) self->acceptor_.listen(asio::socket_base::max_listen_connections, error);
    // Non-blocking, so that the accept loop can take waiting connections without waiting itself.
    if (!error) self->acceptor_.non_blocking(true, error);
    if (error) {
      std::error_code ignored;
      self->acceptor_.close(ignored);
      // No network to listen on yet is a wait; anything else (a port in use) a failure.
      const bool noNetwork = error == asio::error::network_down || error == asio::error::network_unreachable ||
                             error == std::error_code(EADDRNOTAVAIL, asio::error::get_system_category());
      self->reportState(noNetwork ? ListenerState::waiting : ListenerState::failed, error.message());
      return;
    }
    self->boundPort_ = self->acceptor_.local_endpoint(error).port();
    self->protocol_ = endpoint.protocol();
    self->reportState(ListenerState::ready, {});
    if (self->service_ && !self->stopped_) self->registerService();
    self->acceptWaiting();
  });
}

void HTTPServer::announce(std::string name, std::string type, std::map<std::string, std::string> txt) {
  auto self = shared_from_this();
  ServiceRecord record{std::move(name), std::move(type), {}, 0, std::move(txt)};
  asio::post(queue_.executor(), [self, record = std::move(record)]() mutable {
    if (self->stopped_) return;
    self->service_ = std::move(record);
    // A listener already listening registers now; else the start does, once it is ready.
    if (self->boundPort_ != 0) self->registerService();
  });
}

void HTTPServer::registerService() {
  ServiceRecord record = *service_;
  record.port = boundPort_;
  std::weak_ptr<HTTPServer> weak = weak_from_this();
  Announcer::Events events{
      .added = [weak](const std::string& endpoint) {
        if (auto self = weak.lock()) self->registrationChanged(true, endpoint);
      },
      .removed = [weak] {
        if (auto self = weak.lock()) self->registrationChanged(false, {});
      }};
  if (announcement_) announcement_->cancel();
  announcement_ = announcer_.announce(record, queue_, std::move(events));
}

void HTTPServer::registrationChanged(bool added, const std::string& endpoint) {
  if (stopped_) return;
  if (added) {
    announced_ = true;
    logLine("announced as " + endpoint);
    return;
  }
  announced_ = false;
  logLine("no longer announced");
  if (onUnannounced_) onUnannounced_();
}

void HTTPServer::stop() {
  stopped_ = true;
  announced_ = false;
  auto self = shared_from_this();
  asio::post(queue_.executor(), [self] {
    self->stateHandler_ = nullptr;
    self->onUnannounced_ = nullptr;
    if (self->announcement_) {
      self->announcement_->cancel();
      self->announcement_.reset();
    }
    // Again here, after any registration change that ran before the stop arrived.
    self->announced_ = false;
    std::error_code ignored;
    self->acceptor_.close(ignored);
  });
}

void HTTPServer::awaitConnections() {
  std::weak_ptr<HTTPServer> weak = weak_from_this();
  acceptor_.async_wait(asio::ip::tcp::acceptor::wait_read, [weak](const std::error_code& error) {
    auto self = weak.lock();
    if (!self || self->stopped_ || error == asio::error::operation_aborted) return;
    self->acceptWaiting();
  });
}

// Takes the connections waiting in the listen queue, each already
// non-blocking, with its peer's address from the accept itself. After a
// turn's worth, the rest waits behind the work that is due meanwhile.
void HTTPServer::acceptWaiting() {
  for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
    if (stopped_ || !acceptor_.is_open()) return;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int descriptor = ::accept4(acceptor_.native_handle(), reinterpret_cast<sockaddr*>(&peer), &size,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (descriptor < 0) {
      // A connection reset while queued, or a signal, leaves the others to take.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      // Out of descriptors or memory: retried when the next connection arrives.
      awaitConnections();
      return;
    }
    admit(descriptor, isLoopbackPeer(peer));
  }
  asio::post(queue_.executor(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->acceptWaiting();
  });
}

void HTTPServer::admit(int descriptor, bool isLocal) {
  // Idle or trickling peers must never lock a paired device out: when the cap is
  // reached, the connection that has waited longest makes room. A new
  // connection counts as reading from its accept, though it joins the list only
  // if it has to wait for its request.
  while (reading_.size() >= kMaxReadingConnections) {
    auto oldest = reading_.front().lock();
    if (oldest) oldest->drop();
    else reading_.pop_front();
  }
  auto connection = std::make_shared<Connection>(weak_from_this(), descriptor, protocol_, isLocal, queue_);
  ++admitted_;
  connection->start();
}

void HTTPServer::listReading(const std::shared_ptr<Connection>& connection) {
  connection->readingEntry = reading_.insert(reading_.end(), connection);
}

void HTTPServer::finishedReading(Connection& connection) {
  if (connection.readingEntry) reading_.erase(*std::exchange(connection.readingEntry, std::nullopt));
  // After a burst the allocator keeps the memory the connections used; once
  // reading has been quiet for a second it goes back to the system.
  if (reading_.empty() && admitted_ >= kTrimAfterConnections && !trim_.isPending()) {
    std::weak_ptr<HTTPServer> weak = weak_from_this();
    trim_.start(1.0, [weak] {
      auto self = weak.lock();
      if (!self || !self->reading_.empty()) return;
      self->admitted_ = 0;
      ::malloc_trim(0);
    });
  }
}

void HTTPServer::handOver(const std::shared_ptr<Connection>& connection, HTTPRequest request) {
  // The reply function holds the connection until it is called.
  handler_(std::move(request), [connection](HTTPResponse response) { connection->reply(std::move(response)); });
}

}  // namespace zidaz
