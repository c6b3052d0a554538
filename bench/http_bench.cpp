// Round trips on loopback of the two requests that cost the agent least: the
// unsigned ping a device sends to find the Mac, and a request refused because
// it is not signed. Each is one connection, as the device makes them, through
// the real dispatcher and HTTP server, so the figure is what a device feels on
// a network with no delay of its own. A bare server on one thread answers the
// same way beside them, to show the floor that this machine sets.

#include "loopback_agent.h"
#include "loopback_client.h"
#include "round_trips.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace zidaz::bench {
namespace {

// A bare loopback server on a thread of its own with no event loop, no queues
// and no parsing: accept, read until the head ends, write a fixed reply in one
// write, half-close, read to the end, close.
class BareServer {
 public:
  BareServer() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_.fd() < 0 || ::bind(listener_.fd(), reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::listen(listener_.fd(), SOMAXCONN) != 0 ||
        ::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~BareServer() {
    stopping_ = true;
    // Shutting the listening socket down wakes the accept call that is waiting.
    ::shutdown(listener_.fd(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }

  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;

  uint16_t port() const { return port_; }

 private:
  void serve() {
    const std::string reply = HTTPResponse{200, "{}"}.serialize();
    std::array<char, 16384> buffer;
    while (!stopping_) {
      Socket connection(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.fd() < 0) continue;
      int on = 1;
      ::setsockopt(connection.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::recv(connection.fd(), buffer.data(), buffer.size(), 0);
        if (got <= 0) break;
        request.append(buffer.data(), static_cast<size_t>(got));
      }
      ::send(connection.fd(), reply.data(), reply.size(), MSG_NOSIGNAL);
      ::shutdown(connection.fd(), SHUT_WR);
      while (::recv(connection.fd(), buffer.data(), buffer.size(), 0) > 0) {
      }
    }
  }

  Socket listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

void BM_BareLoopback(benchmark::State& state) {
  BareServer server;
  if (server.port() == 0) {
    state.SkipWithError("the bare server could not listen");
    return;
  }
  const std::string request = requestText("GET", "/v1/ping");
  std::string reply;
  for (auto _ : state) {
    if (exchange(server.port(), request, reply) != 200) {
      state.SkipWithError("the bare server did not answer");
      break;
    }
  }
  state.counters["requests"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BareLoopback)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);

void BM_RoundTrip(benchmark::State& state, const std::string& request, int expectedStatus) {
  LoopbackAgent agent(static_cast<unsigned>(state.range(0)));
  runRoundTrips(state, agent, [&request]() -> const std::string& { return request; }, expectedStatus);
}

// The pool argument is AsioDispatcher's: 0 is the pool the agent runs with
// (one thread per processor, at least four), 1 a single pool thread.
BENCHMARK_CAPTURE(BM_RoundTrip, ping, requestText("GET", "/v1/ping"), 200)
    ->ArgName("pool")->Arg(0)->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5);

// GET /v1/state without the signature fields: the agent answers 401 "not paired with this Mac".
BENCHMARK_CAPTURE(BM_RoundTrip, unsigned_state_refused, requestText("GET", "/v1/state"), 401)
    ->ArgName("pool")->Arg(0)->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5);

}  // namespace
}  // namespace zidaz::bench

BENCHMARK_MAIN();
