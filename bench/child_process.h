#pragma once

// A program that a benchmark starts and measures beside itself (nginx, the
// agent's own executable), with the two things every such benchmark needs: the
// child never outlives the benchmark, whichever way the benchmark ends, and a
// loopback port that is free to give it.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zidaz::bench {

class ChildProcess {
 public:
  // Starts `arguments[0]` with `arguments`, standard input from /dev/null and
  // standard output and error appended to `output`. `environment` overrides
  // this process's variables; a variable mapped to none is removed. Check
  // running() for the outcome: a program that cannot be run exits at once.
  ChildProcess(const std::vector<std::string>& arguments, const std::filesystem::path& output,
               const std::map<std::string, std::optional<std::string>>& environment = {}) {
    // Everything the child needs is made before fork: a child of a process
    // with threads may only make async-signal-safe calls until it runs exec.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
      const std::string variable = *entry;
      if (!environment.count(variable.substr(0, variable.find('=')))) variables.push_back(variable);
    }
    for (const auto& [name, value] : environment)
      if (value) variables.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    const int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The kernel ends the child when this thread of the benchmark ends, by
      // any means, even a crash; the check after it covers a parent that ended
      // before the request was made.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      if (log < 0 || nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0) ::_exit(127);
      // No descriptor of the benchmark (its sockets, the agent's listener) goes with the child.
      ::syscall(SYS_close_range, 3u, ~0u, 0u);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (log >= 0) ::close(log);
    if (nothing >= 0) ::close(nothing);
  }

  ~ChildProcess() { stop(); }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // True while the child has not exited.
  bool running() {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
    return !exited_;
  }

  // Asks the child to end (SIGTERM), and ends it (SIGKILL) when it is still
  // there after `patience` seconds; returns once it is gone.
  void stop(double patience = 3) {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(patience);
    while (running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (running()) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      exited_ = true;
    }
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// A TCP port that no socket holds on any address right now, found by binding
// port 0 on the wildcard address and reading what the system chose; 0 when
// that fails. Another program may take it before the caller does, so a caller
// retries with a new port when its child cannot listen.
inline uint16_t freePort() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int off = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  socklen_t size = sizeof address;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin6_port);
  ::close(fd);
  return port;
}

}  // namespace zidaz::bench
