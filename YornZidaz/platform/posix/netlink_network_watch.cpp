#include "platform/posix/netlink_network_watch.h"

#include "base/log.h"

#include <asio/posix/stream_descriptor.hpp>

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <string>

namespace zidaz {

namespace {

// The socket and the handler, shared with the pending wait, which may complete
// after the monitor is gone (cancelled, it then touches nothing).
class Watcher : public std::enable_shared_from_this<Watcher> {
 public:
  Watcher(asio::any_io_executor executor, NetworkPathMonitor::UpdateHandler handler)
      : socket_(std::move(executor)), handler_(std::move(handler)) {}

  void open() {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
      logLine("network watch: no netlink socket: " + std::string(std::strerror(errno)));
      return;
    }
    std::error_code error;
    socket_.assign(fd, error);
    if (error) {
      ::close(fd);
      logLine("network watch: " + error.message());
      return;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(socket_.native_handle(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      logLine("network watch: netlink subscription refused: " + std::string(std::strerror(errno)));
      socket_.close(error);
    }
  }

  void report() { handler_(NetworkPath{NetlinkNetworkWatch::currentStatus()}); }

  void wait() {
    if (!socket_.is_open()) return;
    std::weak_ptr<Watcher> weak = weak_from_this();
    socket_.async_wait(asio::posix::descriptor_base::wait_read, [weak](const std::error_code& error) {
      auto self = weak.lock();
      if (!self || error) return;
      self->drain();
      self->report();
      self->wait();
    });
  }

  void close() {
    std::error_code ignored;
    socket_.close(ignored);
  }

 private:
  // The messages only say that something changed; the status is read afresh, so
  // they are read and dropped. An overrun (ENOBUFS) loses messages, not the news.
  void drain() {
    std::array<char, 8192> buffer;
    for (;;) {
      ssize_t count = ::recv(socket_.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (count > 0 || (count < 0 && errno == ENOBUFS)) continue;
      if (count < 0 && errno == EINTR) continue;
      return;
    }
  }

  asio::posix::stream_descriptor socket_;
  NetworkPathMonitor::UpdateHandler handler_;
};

class NetlinkPathMonitor final : public NetworkPathMonitor {
 public:
  ~NetlinkPathMonitor() override {
    if (watcher_) watcher_->close();
  }

  void start(Queue& queue, UpdateHandler handler) override {
    watcher_ = std::make_shared<Watcher>(queue.executor(), std::move(handler));
    watcher_->open();
    std::weak_ptr<Watcher> weak = watcher_;
    queue.async([weak] {
      if (auto watcher = weak.lock()) watcher->report();
    });
    watcher_->wait();
  }

 private:
  std::shared_ptr<Watcher> watcher_;
};

}  // namespace

PathStatus NetlinkNetworkWatch::currentStatus() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return PathStatus::unsatisfied;
  bool usable = false;
  for (ifaddrs* entry = list; entry && !usable; entry = entry->ifa_next)
    usable = entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && (entry->ifa_flags & IFF_UP) &&
             !(entry->ifa_flags & IFF_LOOPBACK);
  ::freeifaddrs(list);
  return usable ? PathStatus::satisfied : PathStatus::unsatisfied;
}

std::unique_ptr<NetworkPathMonitor> NetlinkNetworkWatch::makePathMonitor() {
  return std::make_unique<NetlinkPathMonitor>();
}

}  // namespace zidaz
