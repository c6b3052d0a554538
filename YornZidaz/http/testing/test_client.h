#pragma once

// A small HTTP client for tests that speaks to the server over a real loopback
// socket, the way the device does: one request per connection, read to the end.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace zidaz::testing {

struct ClientReply {
  bool closed = false;  // the server closed the connection
  bool reset = false;   // and it did so with a reset, which may lose what it sent last
  std::string raw;
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

// Keeps running `step` (which drives the server side) until `done` holds or the time is up.
using Pump = std::function<bool(const std::function<bool()>& done)>;

// A pump for servers that run on their own threads.
inline bool waitRealTime(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class TestConnection {
 public:
  explicit TestConnection(uint16_t port, const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &peer.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~TestConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  TestConnection(const TestConnection&) = delete;
  TestConnection& operator=(const TestConnection&) = delete;

  bool connected() const { return connected_; }

  void send(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n > 0) at += static_cast<size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR) return;
      else ::poll(nullptr, 0, 1);
    }
  }

  // Reads what has arrived; true once the server closed its side.
  bool poll() {
    char buffer[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        reply_.raw.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == ECONNRESET) reply_.reset = true;
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) reply_.closed = true;
      return reply_.closed;
    }
  }

  // Pumps until the server has closed the connection, then parses the reply.
  ClientReply finish(const Pump& pump) {
    pump([this] { return poll(); });
    size_t headEnd = reply_.raw.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      std::string head = reply_.raw.substr(0, headEnd);
      reply_.body = reply_.raw.substr(headEnd + 4);
      size_t lineEnd = head.find("\r\n");
      std::string statusLine = head.substr(0, lineEnd);
      if (statusLine.size() > 12) reply_.status = std::stoi(statusLine.substr(9, 3));
      while (lineEnd != std::string::npos) {
        size_t next = head.find("\r\n", lineEnd + 2);
        std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        size_t colon = line.find(": ");
        if (colon != std::string::npos) reply_.headers[line.substr(0, colon)] = line.substr(colon + 2);
        lineEnd = next;
      }
    }
    return reply_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  ClientReply reply_;
};

// One whole exchange: connect, send, read the reply to the end.
inline ClientReply exchange(uint16_t port, const std::string& bytes, const Pump& pump) {
  TestConnection connection(port);
  connection.send(bytes);
  return connection.finish(pump);
}

}  // namespace zidaz::testing
