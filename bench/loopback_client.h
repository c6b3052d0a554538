#pragma once

// The device's side of a round trip, kept as plain as the device keeps it: one
// request per connection over a blocking socket (connect, send the whole
// request, read the reply to the end, close), and the signing and sealing that
// a paired device applies to its requests.

#include "base/crypto.h"
#include "base/encoding.h"
#include "http/http_message.h"
#include "zidaz/trust/protocol_labels.h"
#include "zidaz/trust/request_verifier.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zidaz::bench {

// Closes the socket it holds when it goes.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_;
};

// One whole exchange with the agent on 127.0.0.1. `reply` receives the raw
// reply bytes; the result is the reply's status code, or 0 when the exchange
// failed before a status line arrived. With a positive `timeoutSeconds`, each
// step (connecting, every write, every read) that waits longer fails the
// exchange, so that a stalled server cannot hang the caller.
inline int exchange(uint16_t port, std::string_view request, std::string& reply, double timeoutSeconds = 0) {
  reply.clear();
  Socket socket;
  if (socket.fd() < 0) return 0;
  // The request goes out in one write, so Nagle's algorithm would only delay
  // nothing; the flag is set because the device's network stack sets it.
  int on = 1;
  ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (timeoutSeconds > 0) {
    // On Linux the send time limit also bounds a blocking connect.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeoutSeconds);
    limit.tv_usec = static_cast<suseconds_t>((timeoutSeconds - static_cast<double>(limit.tv_sec)) * 1e6);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) return 0;

  while (!request.empty()) {
    ssize_t sent = ::send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return 0;
    request.remove_prefix(static_cast<size_t>(sent));
  }

  std::array<char, 16384> buffer;
  for (;;) {
    ssize_t got = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 0;
    if (got == 0) break;  // the agent closed its side: the reply is whole
    reply.append(buffer.data(), static_cast<size_t>(got));
  }

  // "HTTP/1.1 200 OK": the three digits after the first space.
  constexpr std::string_view kVersion = "HTTP/1.1 ";
  if (reply.size() < kVersion.size() + 3 || !reply.starts_with(kVersion)) return 0;
  int status = 0;
  for (size_t i = kVersion.size(); i < kVersion.size() + 3; ++i) {
    char digit = reply[i];
    if (digit < '0' || digit > '9') return 0;
    status = status * 10 + (digit - '0');
  }
  return status;
}

// The reply's head, without the blank line that ends it.
inline std::string_view replyHead(std::string_view reply) {
  return reply.substr(0, reply.find("\r\n\r\n"));
}

// The reply's body: what follows the blank line after the head.
inline std::string_view replyBody(std::string_view reply) {
  size_t end = reply.find("\r\n\r\n");
  return end == std::string_view::npos ? std::string_view() : reply.substr(end + 4);
}

// The bytes of a request as the device writes them: request line, Host,
// Content-Length when there is a body, the given fields, a blank line and the body.
inline std::string requestText(std::string_view method, std::string_view path,
                               const std::map<std::string, std::string>& fields = {}, std::string_view body = {}) {
  std::string text;
  text.reserve(256 + body.size());
  text.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  if (!body.empty()) text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  for (const auto& [name, value] : fields) text.append(name).append(": ").append(value).append("\r\n");
  text.append("\r\n").append(body);
  return text;
}

// What a paired device holds: the pairing key that signs, and the body key
// that seals, derived from it as HKDF-SHA256 with no salt and the body label.
struct DeviceKeys {
  Bytes pairingKey;
  std::optional<crypto::SealKey> bodyKey;

  static DeviceKeys fromConfigKey(std::string_view configKey) {
    DeviceKeys keys{base64Decode(configKey).value_or(Bytes()), std::nullopt};
    if (auto derived = crypto::hkdfSha256(keys.pairingKey, {}, labels::kBodyKeyInfo, 32))
      keys.bodyKey = crypto::SealKey::make(*derived);
    return keys;
  }

  // The three signature fields of a request whose body is sent as `body`
  // (the sealed bytes, when the body is sealed).
  std::map<std::string, std::string> signatureFields(const std::string& method, const std::string& path,
                                                     const Bytes& body, const std::string& time,
                                                     const std::string& nonce) const {
    HTTPRequest request{method, path, {}, body};
    std::string sign = hexString(crypto::hmacSha256(pairingKey, RequestVerifier::signedMessage(request, time, nonce)));
    return {{"x-yorn-time", time}, {"x-yorn-nonce", nonce}, {"x-yorn-sign", std::move(sign)}};
  }
};

}  // namespace zidaz::bench
