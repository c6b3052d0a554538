#include "zidaz/input/input_channel.h"

#include "base/log.h"

#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>

namespace zidaz {

InputChannel::InputChannel(Dispatcher& dispatcher, crypto::SealKey key,
                           std::shared_ptr<std::atomic<uint64_t>> accepted, Deliver deliver)
    : queue_(dispatcher.network()),
      clock_(dispatcher.clock()),
      socket_(queue_.executor()),
      datagrams_(std::move(key)),
      accepted_(std::move(accepted)),
      deliver_(std::move(deliver)),
      buffer_(InputDatagrams::kMaxPayload + 1) {}

InputChannel::~InputChannel() = default;

Result<std::shared_ptr<InputChannel>> InputChannel::make(Dispatcher& dispatcher, uint16_t port, crypto::SealKey key,
                                                         std::shared_ptr<std::atomic<uint64_t>> accepted,
                                                         Deliver deliver) {
  std::shared_ptr<InputChannel> channel(
      new InputChannel(dispatcher, std::move(key), std::move(accepted), std::move(deliver)));
  // Nothing runs on the socket yet, so it is set up here, on the caller's thread.
  asio::ip::udp::socket& socket = channel->socket_;
  std::error_code error;
  asio::ip::udp::endpoint endpoint(asio::ip::udp::v6(), port);
  socket.open(endpoint.protocol(), error);
  if (!error) socket.set_option(asio::ip::v6_only(false), error);
  if (error) {
    std::error_code ignored;
    socket.close(ignored);
    endpoint = asio::ip::udp::endpoint(asio::ip::udp::v4(), port);
    error.clear();
    socket.open(endpoint.protocol(), error);
  }
  if (!error) socket.set_option(asio::socket_base::reuse_address(true), error);
  // Room for bursts while the network thread is busy; the system may grant less.
  if (!error) {
    std::error_code ignored;
    socket.set_option(asio::socket_base::receive_buffer_size(1 << 20), ignored);
  }
  if (!error) socket.bind(endpoint, error);
  if (!error) socket.non_blocking(true, error);
  if (!error) channel->port_ = socket.local_endpoint(error).port();
  if (error) {
    std::error_code ignored;
    socket.close(ignored);
    logLine("input channel failed: " + error.message());
    return Failure(error.message());
  }
  return Result<std::shared_ptr<InputChannel>>::success(std::move(channel));
}

void InputChannel::start() {
  asio::post(queue_.executor(), [self = shared_from_this()] {
    if (!self->stopped_) self->receive();
  });
}

void InputChannel::stop() {
  stopped_ = true;
  asio::post(queue_.executor(), [self = shared_from_this()] {
    std::error_code ignored;
    self->socket_.close(ignored);
  });
}

void InputChannel::waitReadable() {
  socket_.async_wait(asio::ip::udp::socket::wait_read, [self = shared_from_this()](const std::error_code& error) {
    if (self->stopped_ || error == asio::error::operation_aborted || !self->socket_.is_open()) return;
    self->receive();
  });
}

void InputChannel::receive() {
  for (;;) {
    if (stopped_) return;
    std::error_code error;
    const size_t count = socket_.receive(asio::buffer(buffer_), 0, error);
    if (error == asio::error::would_block || error == asio::error::try_again) break;
    // A failed receive (an ICMP error reported on the socket, say) loses that datagram only.
    if (error) {
      if (error == asio::error::bad_descriptor) return;
      break;
    }
    InputDatagrams::Verdict verdict =
        datagrams_.check(std::string_view(buffer_.data(), count), clock_.now());
    if (!verdict.accepted) continue;
    accepted_->fetch_add(1, std::memory_order_relaxed);
    if (!verdict.events.empty()) deliver_(std::move(verdict.events));
  }
  waitReadable();
}

}  // namespace zidaz
