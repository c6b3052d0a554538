#include "http/http_server.h"

#include "base/log.h"

#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <malloc.h>

#include <array>
#include <cerrno>

namespace zidaz {

bool isLoopback(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  auto v6 = address.to_v6();
  if (v6.is_loopback()) return true;
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
  return false;
}

// One accepted connection: reads until its request is whole, then waits for the
// single reply, writes it and closes. Everything but the reply's arrival runs on
// the server's queue, one thread; one owned timer holds the deadline of the
// phase it is in (reading, writing, lingering) and goes with the connection.
class HTTPServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::weak_ptr<HTTPServer> server, asio::ip::tcp::socket socket, bool isLocal, Queue& queue)
      : server_(std::move(server)), socket_(std::move(socket)), queue_(queue), deadline_(queue), isLocal_(isLocal) {}

  std::list<std::weak_ptr<Connection>>::iterator readingEntry;
  bool reading = true;

  void startReading() {
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
    std::weak_ptr<Connection> weak = weak_from_this();
    deadline_.start(kReadTimeLimit, [weak] {
      if (auto self = weak.lock(); self && self->reading) self->drop();
    });
    // The request has usually arrived with the connection: read before waiting.
    readable({});
  }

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
    asio::post(socket_.get_executor(), [self = shared_from_this(), response = std::move(response)]() mutable {
      self->send(std::move(response));
    });
  }

 private:
  void waitReadable() {
    socket_.async_wait(asio::ip::tcp::socket::wait_read,
                       [self = shared_from_this()](const std::error_code& error) { self->readable(error); });
  }

  // Reads what the socket holds into the server's buffer and hands it to the reader.
  void readable(const std::error_code& waitError) {
    if (!reading) return;
    auto server = server_.lock();
    if (!server) return;  // the server is gone: the connection ends with this object
    if (waitError) {
      drop();
      return;
    }
    for (;;) {
      std::error_code error;
      size_t count = socket_.read_some(asio::buffer(server->readBuffer_), error);
      if (error == asio::error::would_block || error == asio::error::try_again) {
        waitReadable();
        return;
      }
      if (error) {
        drop();  // the peer hung up or failed before its request was whole
        return;
      }
      switch (reader_.append(std::string_view(server->readBuffer_.data(), count))) {
        case HTTPRequestReader::Status::malformed:
          endReading();
          reply(HTTPResponse::error(400, "bad request"));
          return;
        case HTTPRequestReader::Status::complete: {
          HTTPRequest request = reader_.take();
          endReading();
          request.isLocal = isLocal_;
          server->handOver(shared_from_this(), std::move(request));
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
    deadline_.cancel();
    reader_ = HTTPRequestReader();
    if (auto server = server_.lock()) server->finishedReading(this);
  }

  void send(HTTPResponse response) {
    bytes_ = response.serialize();
    // Head and body go out in one write, at once when the socket takes them all.
    std::error_code error;
    size_t written = socket_.write_some(asio::buffer(bytes_), error);
    if (error && error != asio::error::would_block && error != asio::error::try_again) {
      close();
      return;
    }
    if (written == bytes_.size()) {
      finishReply();
      return;
    }
    // A peer that never reads its reply must not hold the connection forever.
    std::weak_ptr<Connection> weak = weak_from_this();
    deadline_.start(kReadTimeLimit, [weak] {
      if (auto stuck = weak.lock()) stuck->close();
    });
    asio::async_write(socket_, asio::buffer(bytes_.data() + written, bytes_.size() - written),
                      [self = shared_from_this()](const std::error_code& error, size_t) {
                        if (error) self->close();
                        else self->finishReply();
                      });
  }

  // The reply is out. A peer that still sends (the rest of a refused request)
  // is drained after a half-close, so that unread bytes never turn the close
  // into a reset that loses the reply; otherwise the connection closes now.
  void finishReply() {
    std::string().swap(bytes_);
    auto server = server_.lock();
    std::array<char, 512> probe;
    std::error_code error;
    socket_.read_some(server ? asio::buffer(server->readBuffer_) : asio::buffer(probe), error);
    if (error) {  // nothing unread (would block), or the peer has closed
      close();
      return;
    }
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    std::weak_ptr<Connection> weak = weak_from_this();
    deadline_.start(2.0, [weak] {
      if (auto self = weak.lock()) self->close();
    });
    discard();
  }

  void discard() {
    socket_.async_wait(asio::ip::tcp::socket::wait_read, [self = shared_from_this()](const std::error_code& error) {
      if (error) return self->close();
      auto server = self->server_.lock();
      std::array<char, 512> sink;
      std::error_code readError;
      for (;;) {
        size_t count = self->socket_.read_some(server ? asio::buffer(server->readBuffer_) : asio::buffer(sink),
                                               readError);
        if (readError || count == 0) break;
      }
      if (readError == asio::error::would_block || readError == asio::error::try_again) return self->discard();
      self->close();
    });
  }

  void close() {
    deadline_.cancel();
    std::error_code ignored;
    socket_.close(ignored);
  }

  std::weak_ptr<HTTPServer> server_;
  asio::ip::tcp::socket socket_;
  Queue& queue_;
  Timer deadline_;
  const bool isLocal_;
  HTTPRequestReader reader_;
  std::string bytes_;  // the reply while it is written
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
    self->reportState(ListenerState::ready, {});
    if (self->service_ && !self->stopped_) self->registerService();
    self->accept();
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

void HTTPServer::accept() {
  std::weak_ptr<HTTPServer> weak = weak_from_this();
  acceptor_.async_accept(peer_, [weak](const std::error_code& error, asio::ip::tcp::socket socket) {
    auto self = weak.lock();
    if (!self || self->stopped_ || error == asio::error::operation_aborted) return;
    if (!error) self->admit(std::move(socket));
    // Connections that arrived meanwhile are taken at once, a few at a time, before waiting again.
    for (int more = 0; more < 16 && !self->stopped_; ++more) {
      std::error_code again;
      asio::ip::tcp::socket next = self->acceptor_.accept(self->peer_, again);
      if (again) break;
      self->admit(std::move(next));
    }
    self->accept();
  });
}

void HTTPServer::admit(asio::ip::tcp::socket socket) {
  std::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  auto connection = std::make_shared<Connection>(weak_from_this(), std::move(socket), isLoopback(peer_.address()), queue_);
  // Idle or trickling peers must never lock a paired device out: when the cap is
  // reached, the connection that has waited longest makes room.
  while (reading_.size() >= kMaxReadingConnections) {
    auto oldest = reading_.front().lock();
    if (oldest) oldest->drop();
    else reading_.pop_front();
  }
  connection->readingEntry = reading_.insert(reading_.end(), connection);
  ++admitted_;
  connection->startReading();
}

void HTTPServer::finishedReading(Connection* connection) {
  reading_.erase(connection->readingEntry);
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
