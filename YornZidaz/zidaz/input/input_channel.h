#pragma once

// The sealed UDP input channel: one socket on the agent's TCP port plus one,
// on the same addresses as the HTTP server (IPv6 with IPv4-mapped addresses,
// else IPv4), with local address reuse. Each datagram's checks
// (InputDatagrams) run on the network queue, where the socket lives; only the
// events of accepted datagrams leave it, one delivery per datagram, in the
// order the datagrams arrived. Nothing is ever sent back.
//
// Lifetime: made and started on main by the agent's start, stopped and
// dropped by each restart; a new channel starts with no senders and no ids.
// After stop() nothing more is delivered, not even a datagram already read.

#include "base/crypto.h"
#include "base/dispatch.h"
#include "base/json.h"
#include "base/result.h"
#include "zidaz/input/input_datagrams.h"

#include <asio/ip/udp.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zidaz {

class InputChannel : public std::enable_shared_from_this<InputChannel> {
 public:
  // Called on the network queue with the events of one accepted datagram (never an empty list).
  using Deliver = std::function<void(JSON events)>;

  // Binds the UDP port on the dispatcher's network queue; the error's text when it cannot.
  // `accepted` counts the accepted datagrams; it outlives channels, so it is shared.
  static Result<std::shared_ptr<InputChannel>> make(Dispatcher& dispatcher, uint16_t port, crypto::SealKey key,
                                                    std::shared_ptr<std::atomic<uint64_t>> accepted, Deliver deliver);
  ~InputChannel();
  InputChannel(const InputChannel&) = delete;
  InputChannel& operator=(const InputChannel&) = delete;

  // Begins receiving (any thread).
  void start();
  // Closes the socket (any thread); nothing is delivered afterwards.
  void stop();

  uint16_t localPort() const { return port_; }

 private:
  InputChannel(Dispatcher& dispatcher, crypto::SealKey key, std::shared_ptr<std::atomic<uint64_t>> accepted,
               Deliver deliver);

  void waitReadable();
  // Takes every datagram the socket holds; a receive error ends that receive only.
  void receive();

  Queue& queue_;
  const Clock& clock_;
  asio::ip::udp::socket socket_;
  InputDatagrams datagrams_;
  std::shared_ptr<std::atomic<uint64_t>> accepted_;
  Deliver deliver_;
  // One byte more than the largest payload taken, so that a larger datagram shows as too large.
  std::vector<char> buffer_;
  std::atomic<bool> stopped_{false};
  uint16_t port_ = 0;
};

}  // namespace zidaz
