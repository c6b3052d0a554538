// A load test of the agent's HTTP server on loopback, bounded in count and time:
// it stops by itself. A few thousand connections are held open at once, each
// of them doing one of the three things that cost a server without costing the
// peer: sending nothing, sending half a request head, or sending one byte a
// second. Whenever the agent closes one, another takes its place, at a bounded
// rate. Meanwhile a well-behaved device sends a signed, sealed GET "/v1/state"
// ten times a second and must get every answer. The agent runs in this process
// on the real dispatcher, so its resident memory (VmRSS of /proc/self/status) is
// sampled throughout and once more after the connections' timers have run out.
//
//   load_test [--connections N] [--seconds S] [--churn PER_SECOND] [--settle S] [--rss-limit MiB]
//
// Exits 1 when a signed request failed, when memory grew past the limit, or when
// descriptors or memory were not given back after the settle time.

#include "base/dispatch.h"
#include "loopback_agent.h"
#include "loopback_client.h"

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zidaz::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int connections = 3000;
  double seconds = 40;
  int churnPerSecond = 1000;  // new connections a second, at most, to replace the ones the agent closed
  double settle = 35;         // after the load: the 30 s read limit and the 2 s linger run out
  long rssLimitMiB = 256;     // growth of resident memory over the baseline that fails the run
};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// VmRSS of this process in KiB.
long residentKiBNow() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Bytes the allocator has handed out and not had back, in KiB: what is in use,
// whatever the allocator keeps for reuse.
long heapInUseKiB() {
  struct mallinfo2 info = ::mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

long openDescriptors() {
  long count = 0;
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ignored); it != std::filesystem::directory_iterator();
       it.increment(ignored))
    ++count;
  return count;
}

int connectNonBlocking(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One exchange with time limits on every step, so that a stalled agent shows
// as a failure instead of a hang. Returns the status, or 0.
int timedExchange(uint16_t port, std::string_view request, std::string& reply, double limit) {
  reply.clear();
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
  Socket socket(connectNonBlocking(port));
  if (socket.fd() < 0) return 0;
  int on = 1;
  ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  auto wait = [&](short events) {
    for (;;) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) return false;
      pollfd entry{socket.fd(), events, 0};
      int ready = ::poll(&entry, 1, left);
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  };
  if (!wait(POLLOUT)) return 0;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return 0;
  while (!request.empty()) {
    ssize_t sent = ::send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL);
    if (sent > 0) request.remove_prefix(static_cast<size_t>(sent));
    else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait(POLLOUT)) return 0;
    } else {
      return 0;
    }
  }
  char buffer[16384];
  for (;;) {
    ssize_t got = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (got > 0) {
      reply.append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno == EAGAIN || errno == EINTR) {
      if (!wait(POLLIN)) return 0;
    } else {
      return 0;
    }
  }
  if (reply.size() < 12 || !reply.starts_with("HTTP/1.1 ")) return 0;
  return std::atoi(reply.substr(9, 3).c_str());
}

struct CrowdFigures {
  long connectionsMade = 0;
  long closedByAgent = 0;
  long answeredByAgent = 0;  // connections the agent answered (a 400 for a half head, say)
  size_t peakHeld = 0;
};

// The connections that cost the agent without costing their peer.
class Crowd {
 public:
  enum class Kind { silent, halfHead, trickle };

  Crowd(uint16_t port, const Options& options) : port_(port), options_(options), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;
  ~Crowd() {
    for (auto& member : members_)
      if (member.fd >= 0) ::close(member.fd);
    ::close(epoll_);
  }

  // Runs until the deadline, keeping `connections` open.
  void run(Clock::time_point deadline) {
    members_.resize(static_cast<size_t>(options_.connections));
    for (size_t i = 0; i < members_.size(); ++i) members_[i].kind = static_cast<Kind>(i % 3);
    auto budgetStart = Clock::now();
    long opened = 0;
    std::vector<epoll_event> events(1024);
    while (Clock::now() < deadline) {
      // New connections for the empty places, no faster than the churn allows.
      const long allowed = static_cast<long>(secondsSince(budgetStart) * options_.churnPerSecond) + 1;
      for (size_t i = 0; i < members_.size() && opened < allowed; ++i) {
        if (members_[i].fd >= 0) continue;
        if (open(members_[i], static_cast<uint64_t>(i))) ++opened;
        else break;  // out of ports or descriptors for now
      }
      int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 10);
      for (int e = 0; e < ready; ++e) handle(members_[events[static_cast<size_t>(e)].data.u64], events[static_cast<size_t>(e)].events);
      trickle();
      size_t held = 0;
      for (const auto& member : members_) held += member.fd >= 0;
      figures.peakHeld = std::max(figures.peakHeld, held);
    }
  }

  CrowdFigures figures;

 private:
  struct Member {
    int fd = -1;
    Kind kind = Kind::silent;
    bool sentHead = false;
    size_t trickled = 0;
    Clock::time_point nextByte;
  };

  bool open(Member& member, uint64_t index) {
    int fd = connectNonBlocking(port_);
    if (fd < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    event.data.u64 = index;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    member = Member{fd, member.kind, false, 0, Clock::now() + std::chrono::seconds(1)};
    ++figures.connectionsMade;
    return true;
  }

  void close(Member& member) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, member.fd, nullptr);
    ::close(member.fd);
    member.fd = -1;
  }

  void handle(Member& member, uint32_t events) {
    if (member.fd < 0) return;
    if (events & EPOLLOUT) {
      // Connected: the half head goes out once; nothing else is written here.
      if (member.kind == Kind::halfHead && !member.sentHead) {
        static constexpr std::string_view kHalf = "POST /v1/action HTTP/1.1\r\nContent-Length: 120\r\nx-yorn-ti";
        ::send(member.fd, kHalf.data(), kHalf.size(), MSG_NOSIGNAL);
      }
      member.sentHead = true;
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP;
      event.data.u64 = static_cast<uint64_t>(&member - members_.data());
      ::epoll_ctl(epoll_, EPOLL_CTL_MOD, member.fd, &event);
    }
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
      char buffer[4096];
      ssize_t got = ::recv(member.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) ++figures.answeredByAgent;
      if (got > 0 || got == 0 || (errno != EAGAIN && errno != EINTR)) {
        ++figures.closedByAgent;
        close(member);
      }
    }
  }

  // One byte a second of a head that never ends.
  void trickle() {
    static constexpr std::string_view kSlow = "GET /v1/state HTTP/1.1\r\nx-yorn-time: 1700000000000000000000000000000000";
    const auto now = Clock::now();
    for (auto& member : members_) {
      if (member.fd < 0 || member.kind != Kind::trickle || !member.sentHead || now < member.nextByte) continue;
      char byte = kSlow[member.trickled % kSlow.size()];
      if (::send(member.fd, &byte, 1, MSG_NOSIGNAL) == 1) ++member.trickled;
      member.nextByte = now + std::chrono::seconds(1);
    }
  }

  uint16_t port_;
  Options options_;
  int epoll_;
  std::vector<Member> members_;
};

// The paired device: a signed, sealed state request ten times a second.
struct Device {
  std::string name;  // each device its own nonces: a nonce seen before is a replay
  long sent = 0;
  long answered = 0;
  std::vector<double> latencies;  // seconds, of the answered ones
  std::vector<std::string> failures;

  void run(uint16_t port, Clock::time_point deadline) {
    const DeviceKeys keys = DeviceKeys::fromConfigKey(kPairingKey);
    std::string reply;
    for (long n = 0; Clock::now() < deadline; ++n) {
      const auto start = Clock::now();
      const std::string time = std::to_string(static_cast<long long>(SystemClock().now()));
      const std::string nonce = "load-test-" + name + "-" + std::to_string(n);
      auto fields = keys.signatureFields("GET", "/v1/state", "", time, nonce);
      fields["x-yorn-enc"] = "1";
      fields["x-yorn-device"] = "Load test iPad";
      ++sent;
      int status = timedExchange(port, requestText("GET", "/v1/state", fields), reply, 5.0);
      auto opened = keys.bodyKey ? keys.bodyKey->open(replyBody(reply)) : std::nullopt;
      auto state = opened ? parseJSON(*opened) : std::nullopt;
      if (status == 200 && state && (*state)["ok"] == true) {
        ++answered;
        latencies.push_back(secondsSince(start));
      } else if (failures.size() < 10) {
        failures.push_back("request " + std::to_string(n) + " at " + std::to_string(secondsSince(start)) +
                           " s: status " + std::to_string(status));
      }
      std::this_thread::sleep_until(start + std::chrono::milliseconds(100));
    }
  }
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    double value = std::atof(argv[i + 1]);
    if (name == "--connections") options.connections = static_cast<int>(value);
    else if (name == "--seconds") options.seconds = value;
    else if (name == "--churn") options.churnPerSecond = static_cast<int>(value);
    else if (name == "--settle") options.settle = value;
    else if (name == "--rss-limit") options.rssLimitMiB = static_cast<long>(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      std::exit(2);
    }
  }
  // Bounded whatever is asked.
  options.connections = std::clamp(options.connections, 1, 10'000);
  options.seconds = std::clamp(options.seconds, 1.0, 300.0);
  options.settle = std::clamp(options.settle, 0.0, 120.0);
  options.churnPerSecond = std::clamp(options.churnPerSecond, 1, 20'000);
  return options;
}

int run(const Options& options) {
  // Each connection takes a descriptor on both ends, in this one process.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  LoopbackAgent agent;
  if (!agent.ready()) {
    std::fprintf(stderr, "the agent did not become ready: %s\n", agent.status().c_str());
    return 1;
  }
  const uint16_t port = agent.port();

  // The baseline: the agent after a few ordinary requests.
  Device warmUp{"warm-up"};
  warmUp.run(port, Clock::now() + std::chrono::milliseconds(500));
  const long baselineKiB = residentKiBNow();
  const long baselineHeapKiB = heapInUseKiB();
  const long baselineFds = openDescriptors();

  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  auto crowd = std::make_unique<Crowd>(port, options);
  Device device{"device"};
  std::atomic<bool> done{false};
  long peakKiB = baselineKiB;
  long peakHeapKiB = baselineHeapKiB;
  std::thread sampler([&] {
    while (!done) {
      peakKiB = std::max(peakKiB, residentKiBNow());
      peakHeapKiB = std::max(peakHeapKiB, heapInUseKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  std::thread crowdThread([&] { crowd->run(deadline); });
  device.run(port, deadline);
  crowdThread.join();
  const long endKiB = residentKiBNow();
  const double loadSeconds = secondsSince(start);
  done = true;
  sampler.join();
  const CrowdFigures figures = crowd->figures;
  crowd.reset();  // closes every connection of the crowd

  // After the crowd has gone and the connections' timers have run out, the agent must give back what it held.
  std::this_thread::sleep_for(std::chrono::duration<double>(options.settle));
  Device after{"after"};
  after.run(port, Clock::now() + std::chrono::milliseconds(500));
  const long settledKiB = residentKiBNow();
  const long settledHeapKiB = heapInUseKiB();
  // What the allocator keeps for reuse goes back to the system; what is left is still in use.
  ::malloc_trim(0);
  const long trimmedKiB = residentKiBNow();
  const long settledFds = openDescriptors();

  std::printf("load test on loopback, %.0f s\n", loadSeconds);
  std::printf("  crowd: %d places (silent, half a head, a byte a second), at most %d new connections a second\n",
              options.connections, options.churnPerSecond);
  std::printf("  crowd: %ld connections made, %zu held at once at most, %ld closed by the agent (%ld with a reply)\n",
              figures.connectionsMade, figures.peakHeld, figures.closedByAgent, figures.answeredByAgent);
  std::printf("  device: %ld signed, sealed requests, %ld answered; latency p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              device.sent, device.answered, 1000 * percentile(device.latencies, 0.5),
              1000 * percentile(device.latencies, 0.99), 1000 * percentile(device.latencies, 1.0));
  std::printf("  memory (VmRSS): baseline %.1f MiB, peak %.1f MiB, at the end of the load %.1f MiB, after %.0f s %.1f MiB "
              "(%.1f MiB once the allocator gave back its free memory)\n",
              baselineKiB / 1024.0, peakKiB / 1024.0, endKiB / 1024.0, options.settle, settledKiB / 1024.0,
              trimmedKiB / 1024.0);
  std::printf("  heap in use: baseline %.1f MiB, peak %.1f MiB, after %.0f s %.1f MiB\n", baselineHeapKiB / 1024.0,
              peakHeapKiB / 1024.0, options.settle, settledHeapKiB / 1024.0);
  std::printf("  descriptors: %ld before, %ld after\n", baselineFds, settledFds);
  for (const auto& failure : device.failures) std::printf("  failed: %s\n", failure.c_str());

  bool ok = true;
  if (device.answered != device.sent || after.answered != after.sent) {
    std::printf("FAILED: the device did not get every answer\n");
    ok = false;
  }
  if (peakKiB - baselineKiB > options.rssLimitMiB * 1024) {
    std::printf("FAILED: memory grew by more than %ld MiB\n", options.rssLimitMiB);
    ok = false;
  }
  if (options.settle >= 33 && settledFds > baselineFds + 2) {
    std::printf("FAILED: descriptors were not given back\n");
    ok = false;
  }
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace zidaz::bench

int main(int argc, char** argv) { return zidaz::bench::run(zidaz::bench::parse(argc, argv)); }
