#include "http/http_server.h"

#include "base/log.h"

#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <array>
#include <cerrno>
#include <vector>

namespace zidaz {

bool isLoopback(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  auto v6 = address.to_v6();
  if (v6.is_loopback()) return true;
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
  return false;
}

// One accepted connection: reads until its request is whole, then waits for the
// single reply, writes it and closes.
class HTTPServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::weak_ptr<HTTPServer> server, asio::ip::tcp::socket socket, std::shared_ptr<Queue> queue)
      : server_(std::move(server)), socket_(std::move(socket)), queue_(std::move(queue)) {}

  std::list<std::weak_ptr<Connection>>::iterator readingEntry;
  bool reading = true;

  void startReading() {
    std::weak_ptr<Connection> weak = weak_from_this();
    queue_->asyncAfter(kReadTimeLimit, [weak] {
      if (auto self = weak.lock(); self && self->reading) self->drop();
    });
    read();
  }

  // Closes the connection without a reply.
  void drop() {
    if (!reading) return;
    reading = false;
    std::vector<char>().swap(buffer_);
    if (auto server = server_.lock()) server->finishedReading(this);
    std::error_code ignored;
    socket_.close(ignored);
  }

  void reply(HTTPResponse response) {
    if (replied_.exchange(true)) return;  // each connection receives exactly one reply
    auto self = shared_from_this();
    asio::post(socket_.get_executor(), [self, response = std::move(response)]() mutable {
      self->send(std::move(response));
    });
  }

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  void read() {
    auto self = shared_from_this();
    buffer_.resize(kMaxReadBytes);
    socket_.async_read_some(asio::buffer(buffer_), [self](const std::error_code& error, size_t count) {
      self->received(error, count);
    });
  }

  void received(const std::error_code& error, size_t count) {
    if (!reading) return;
    auto server = server_.lock();
    if (!server) return;  // the server is gone: the connection ends with this object
    auto status = reader_.append(std::string_view(buffer_.data(), count));
    // Timers hold the connection weakly for a while after it is done; its read
    // buffer must not stay with it.
    if (status != HTTPRequestReader::Status::incomplete) std::vector<char>().swap(buffer_);
    switch (status) {
      case HTTPRequestReader::Status::malformed:
        reading = false;
        server->finishedReading(this);
        reply(HTTPResponse::error(400, "bad request"));
        return;
      case HTTPRequestReader::Status::complete: {
        reading = false;
        server->finishedReading(this);
        HTTPRequest request = reader_.take();
        std::error_code ignored;
        auto peer = socket_.remote_endpoint(ignored);
        request.isLocal = !ignored && isLoopback(peer.address());
        server->handOver(shared_from_this(), std::move(request));
        return;
      }
      case HTTPRequestReader::Status::incomplete:
        if (error || reader_.bufferedBytes() > kMaxRequestBytes) {
          drop();
          return;
        }
        read();
        return;
    }
  }

  void send(HTTPResponse response) {
    auto self = shared_from_this();
    auto bytes = std::make_shared<std::string>(response.serialize());
    // A peer that never reads its reply must not hold the connection forever.
    std::weak_ptr<Connection> weak = weak_from_this();
    queue_->asyncAfter(kReadTimeLimit, [weak] {
      if (auto stuck = weak.lock()) {
        std::error_code ignored;
        stuck->socket_.close(ignored);
      }
    });
    // Head and body go out in one write.
    asio::async_write(socket_, asio::buffer(*bytes), [self, bytes](const std::error_code&, size_t) {
      self->linger();
    });
  }

  // Half-closes and reads what the peer still sends until it closes, so that
  // unread request bytes never turn the close into a reset that loses the reply.
  void linger() {
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    std::weak_ptr<Connection> weak = weak_from_this();
    queue_->asyncAfter(2.0, [weak] {
      if (auto self = weak.lock()) {
        std::error_code ignored;
        self->socket_.close(ignored);
      }
    });
    discard();
  }

  void discard() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(discarded_), [self](const std::error_code& error, size_t) {
      if (error) {
        std::error_code ignored;
        self->socket_.close(ignored);
        return;
      }
      self->discard();
    });
  }

  std::weak_ptr<HTTPServer> server_;
  asio::ip::tcp::socket socket_;
  std::shared_ptr<Queue> queue_;  // outlives the server while the reply is written
  HTTPRequestReader reader_;
  std::vector<char> buffer_;            // while reading a request
  std::array<char, 512> discarded_{};  // what the peer sends after the reply
  std::atomic<bool> replied_{false};
};

std::shared_ptr<HTTPServer> HTTPServer::make(Dispatcher& dispatcher, Announcer& announcer, uint16_t port,
                                             Handler handler) {
  return std::shared_ptr<HTTPServer>(new HTTPServer(dispatcher, announcer, port, std::move(handler)));
}

HTTPServer::HTTPServer(Dispatcher& dispatcher, Announcer& announcer, uint16_t port, Handler handler)
    : queue_(dispatcher.makeSerialQueue("yorn.zidaz.http")),
      port_(port),
      handler_(std::move(handler)),
      announcer_(announcer),
      acceptor_(queue_->executor()) {}

HTTPServer::~HTTPServer() = default;

void HTTPServer::setOnUnannounced(std::function<void()> callback) {
  auto self = shared_from_this();
  asio::post(queue_->executor(), [self, callback = std::move(callback)] { self->onUnannounced_ = callback; });
}

void HTTPServer::reportState(ListenerState state, const std::string& error) {
  if (stopped_) return;
  if (state == ListenerState::waiting) logLine("listener waiting: " + error);
  if (state == ListenerState::failed) logLine("listener failed: " + error);
  if (stateHandler_) stateHandler_(state, error);
}

void HTTPServer::start(StateHandler stateHandler) {
  auto self = shared_from_this();
  asio::post(queue_->executor(), [self, stateHandler = std::move(stateHandler)]() mutable {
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
  asio::post(queue_->executor(), [self, record = std::move(record)]() mutable {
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
  announcement_ = announcer_.announce(record, *queue_, std::move(events));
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
  asio::post(queue_->executor(), [self] {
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
  acceptor_.async_accept(queue_->executor(), [weak](const std::error_code& error, asio::ip::tcp::socket socket) {
    auto self = weak.lock();
    if (!self || self->stopped_ || error == asio::error::operation_aborted) return;
    if (!error) {
      std::error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      // Made apart from its control block, so the timers' weak references keep only that
      // block once the connection is done, not the connection itself.
      self->admit(std::shared_ptr<Connection>(new Connection(weak, std::move(socket), self->queue_)));
    }
    self->accept();
  });
}

void HTTPServer::admit(const std::shared_ptr<Connection>& connection) {
  // Idle or trickling peers must never lock a paired device out: when the cap is
  // reached, the connection that has waited longest makes room.
  while (reading_.size() >= kMaxReadingConnections) {
    auto oldest = reading_.front().lock();
    if (oldest) oldest->drop();
    else reading_.pop_front();
  }
  connection->readingEntry = reading_.insert(reading_.end(), connection);
  connection->startReading();
}

void HTTPServer::finishedReading(Connection* connection) {
  reading_.erase(connection->readingEntry);
}

void HTTPServer::handOver(const std::shared_ptr<Connection>& connection, HTTPRequest request) {
  auto self = shared_from_this();
  // The reply function holds the server and the connection until it is called.
  handler_(std::move(request), [self, connection](HTTPResponse response) { connection->reply(std::move(response)); });
}

}  // namespace zidaz
