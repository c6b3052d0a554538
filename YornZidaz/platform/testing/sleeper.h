#pragma once

// A real child process for tests of process handling: this machine's `sleep`,
// run from a path the test chooses (a copy under any name, or the system's own),
// so that its name and executable path are what the test needs. The child is
// killed and reaped when the object goes, if it has not been reaped before.

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zidaz::testing {

class Sleeper {
 public:
  // This machine's sleep program.
  static std::filesystem::path systemSleep() {
    for (const char* candidate : {"/usr/bin/sleep", "/bin/sleep"})
      if (::access(candidate, X_OK) == 0) return candidate;
    return "/usr/bin/sleep";
  }

  // Copies sleep into `folder` under `name` (once) and returns the copy's path.
  static std::filesystem::path copyInto(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::path copy = folder / name;
    if (!std::filesystem::exists(copy)) std::filesystem::copy_file(systemSleep(), copy);
    return copy;
  }

  // Starts `program` sleeping for a minute. posix_spawn returns once the child
  // has started the program, so its name and path are already the program's.
  explicit Sleeper(const std::filesystem::path& program) {
    std::string path = program.string();
    std::string seconds = "60";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~Sleeper() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    endSignal();
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the child to end and gives the signal that ended it (0 when it exited).
  int endSignal() {
    if (pid_ <= 0) return 0;
    if (!reaped_) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return signal_;
  }

  // Whether the child has ended (it is not reaped by asking).
  bool hasEnded() const {
    siginfo_t info{};
    return reaped_ || (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       info.si_pid == pid_);
  }

 private:
  pid_t pid_ = 0;
  bool reaped_ = false;
  int signal_ = 0;
};

}  // namespace zidaz::testing
