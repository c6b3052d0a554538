#include "platform/posix/posix_tool_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace zidaz {

namespace {

using Steady = std::chrono::steady_clock;

constexpr size_t kChunk = 65536;

// One owned file descriptor, closed when it goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  // Linux releases the descriptor even when close() is interrupted, so it is never retried.
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// A descriptor among 0 to 2 (the agent may run with a standard stream closed)
// would be overwritten by the child's own dup2 actions before it is used, so
// it moves above them. Every descriptor here stays close-on-exec, so children
// that other threads start meanwhile never inherit it.
FileDescriptor aboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return FileDescriptor(fd);
  FileDescriptor original(fd);
  return FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

bool makePipe(FileDescriptor& readEnd, FileDescriptor& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd = aboveStandardStreams(fds[0]);
  writeEnd = aboveStandardStreams(fds[1]);
  return readEnd.isOpen() && writeEnd.isOpen();
}

bool makeNonBlocking(const FileDescriptor& fd) {
  int flags = ::fcntl(fd.get(), F_GETFL);
  return flags >= 0 && ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) == 0;
}

// Writing to a tool that has closed its standard input raises SIGPIPE in the
// writing thread, which would end the agent. While input is fed the signal stays
// blocked in this thread; one that the writes raised is taken off before the
// previous mask comes back.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigemptyset(&pipeSignal_);
    sigaddset(&pipeSignal_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    wasPending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previous_);
  }
  ~PipeSignalBlock() {
    if (!wasPending_) {
      timespec noWait{};
      while (::sigtimedwait(&pipeSignal_, nullptr, &noWait) == -1 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

 private:
  sigset_t pipeSignal_;
  sigset_t previous_;
  bool wasPending_ = false;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    ready_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    if (ready_ && ::posix_spawnattr_init(&attributes_) != 0) {
      ::posix_spawn_file_actions_destroy(&actions_);
      ready_ = false;
    }
  }
  ~SpawnSetup() {
    if (!ready_) return;
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child's standard streams, its working folder, and nothing else of the
  // agent's descriptors; its own process group, default signal handling and an
  // empty mask, whatever the agent's threads have set up for themselves.
  // Gives 0 or the error number of the step that failed.
  int prepare(int input, int output, int errors, const std::optional<std::filesystem::path>& workingDirectory) {
    if (!ready_) return ENOMEM;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int error = 0;
    auto step = [&error](int outcome) {
      if (error == 0) error = outcome;
    };
    step(::posix_spawn_file_actions_adddup2(&actions_, input, STDIN_FILENO));
    step(::posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO));
    step(::posix_spawn_file_actions_adddup2(&actions_, errors, STDERR_FILENO));
    step(::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1));
    if (workingDirectory) step(::posix_spawn_file_actions_addchdir_np(&actions_, workingDirectory->c_str()));
    step(::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                      POSIX_SPAWN_SETSIGDEF));
    step(::posix_spawnattr_setpgroup(&attributes_, 0));
    step(::posix_spawnattr_setsigmask(&attributes_, &none));
    step(::posix_spawnattr_setsigdefault(&attributes_, &all));
    return error;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  bool ready_ = false;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// A started child until it is reaped. Should the runner unwind early, the
// child's group is killed and the child reaped, so no process is left behind.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    exitNotice_ = FileDescriptor(fd >= 0 ? static_cast<int>(fd) : -1);
  }
  ~Child() {
    if (reaped_) return;
    signalGroup(SIGKILL);
    reap();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Readable once the child has exited, when the kernel offers process descriptors.
  const FileDescriptor& exitNotice() const { return exitNotice_; }

  // Whether the child has exited, leaving it unreaped: its pid (and with it the
  // id of its group) cannot be taken by another process until reap().
  bool hasExited() const {
    siginfo_t info{};
    int r;
    do r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    while (r == -1 && errno == EINTR);
    // ECHILD: someone else has reaped it, so it has certainly exited.
    return r == -1 || info.si_pid == pid_;
  }

  void signalGroup(int signal) const { ::kill(-pid_, signal); }

  // Waits for the child and gives its raw wait status, or none when it was reaped elsewhere.
  std::optional<int> reap() {
    reaped_ = true;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, 0);
    while (r == -1 && errno == EINTR);
    if (r != pid_) return std::nullopt;
    return status;
  }

 private:
  pid_t pid_;
  FileDescriptor exitNotice_;
  bool reaped_ = false;
};

struct Drain {
  FileDescriptor fd;
  std::string* sink;
};

// Reads one chunk; closes the pipe at its end or on an error.
void readChunk(Drain& drain, char* buffer) {
  ssize_t n;
  do n = ::read(drain.fd.get(), buffer, kChunk);
  while (n < 0 && errno == EINTR);
  if (n > 0) drain.sink->append(buffer, static_cast<size_t>(n));
  else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) drain.fd.reset();
}

// After the tool has exited its pipes hold at most one pipe's capacity of what
// it wrote; reading that much, or until the pipe is empty, takes all of it
// without waiting for a process it left behind to let go of the pipe.
void readRest(Drain& drain, char* buffer) {
  if (!drain.fd.isOpen()) return;
  int capacity = ::fcntl(drain.fd.get(), F_GETPIPE_SZ);
  size_t limit = 2 * static_cast<size_t>(capacity > 0 ? capacity : 1 << 20);
  size_t before = drain.sink->size();
  while (drain.fd.isOpen() && drain.sink->size() - before < limit) {
    size_t sizeBefore = drain.sink->size();
    readChunk(drain, buffer);
    if (drain.fd.isOpen() && drain.sink->size() == sizeBefore) break;  // empty for now
  }
}

Steady::duration secondsToDuration(double seconds) {
  if (!(seconds > 0)) return Steady::duration::zero();  // also catches NaN
  seconds = std::min(seconds, 366.0 * 24 * 3600);
  return std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
}

int millisecondsUntil(Steady::time_point until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Steady::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

class ToolSession {
 public:
  ToolSession(Child& child, Drain& output, Drain& errors, FileDescriptor& input, std::string_view pendingInput)
      : child_(child), output_(output), errors_(errors), input_(input), pendingInput_(pendingInput) {
    if (pendingInput_.empty()) input_.reset();
  }

  // Feeds and drains until the child exits (true) or `until` passes (false).
  bool runUntil(Steady::time_point until) {
    for (;;) {
      if (child_.hasExited()) return true;
      if (Steady::now() >= until) return false;

      pollfd fds[4];
      nfds_t count = 0;
      int outputSlot = addSlot(fds, count, output_.fd, POLLIN);
      int errorsSlot = addSlot(fds, count, errors_.fd, POLLIN);
      int inputSlot = addSlot(fds, count, input_, POLLOUT);
      addSlot(fds, count, child_.exitNotice(), POLLIN);
      int timeout = millisecondsUntil(until);
      // Without a process descriptor the exit is only seen by asking, so the wait is kept short.
      if (!child_.exitNotice().isOpen()) timeout = std::min(timeout, 10);

      int ready = ::poll(fds, count, timeout);
      if (ready < 0) {
        if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (isReady(fds, outputSlot)) readChunk(output_, buffer_);
      if (isReady(fds, errorsSlot)) readChunk(errors_, buffer_);
      if (isReady(fds, inputSlot)) writeChunk();
    }
  }

  void finish() {
    input_.reset();
    readRest(output_, buffer_);
    readRest(errors_, buffer_);
  }

 private:
  static int addSlot(pollfd* fds, nfds_t& count, const FileDescriptor& fd, short events) {
    if (!fd.isOpen()) return -1;
    fds[count] = {fd.get(), events, 0};
    return static_cast<int>(count++);
  }

  static bool isReady(const pollfd* fds, int slot) { return slot >= 0 && fds[slot].revents != 0; }

  void writeChunk() {
    size_t size = std::min(pendingInput_.size(), kChunk);
    ssize_t n;
    do n = ::write(input_.get(), pendingInput_.data(), size);
    while (n < 0 && errno == EINTR);
    if (n > 0) pendingInput_.remove_prefix(static_cast<size_t>(n));
    else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The tool has taken all of its input, or stopped reading it (EPIPE).
    if (n <= 0 || pendingInput_.empty()) input_.reset();
  }

  Child& child_;
  Drain& output_;
  Drain& errors_;
  FileDescriptor& input_;
  std::string_view pendingInput_;
  char buffer_[kChunk];
};

void runTool(const ToolRequest& request, double terminationGrace, ToolResult& result) {
  auto deadline = Steady::now() + secondsToDuration(request.timeLimit);
  auto fail = [&](const std::string& what, int error) {
    result.errors = what + ": " + std::generic_category().message(error);
  };

  FileDescriptor inputRead, inputWrite, outputWrite, errorsWrite;
  Drain output{{}, &result.output};
  Drain errors{{}, &result.errors};
  if (request.input) {
    if (!makePipe(inputRead, inputWrite)) return fail("cannot make a pipe", errno);
  } else {
    inputRead = aboveStandardStreams(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!inputRead.isOpen()) return fail("cannot open /dev/null", errno);
  }
  if (!makePipe(output.fd, outputWrite) || !makePipe(errors.fd, errorsWrite)) {
    return fail("cannot make a pipe", errno);
  }

  SpawnSetup setup;
  if (int error = setup.prepare(inputRead.get(), outputWrite.get(),
                                request.mergeErrors ? outputWrite.get() : errorsWrite.get(), request.workingDirectory)) {
    return fail("cannot prepare to start " + request.executable.string(), error);
  }

  std::vector<std::string> words;
  words.reserve(request.arguments.size() + 1);
  words.push_back(request.executable.string());
  words.insert(words.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The agent's environment with the request's entries in place of those of the same name.
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = std::any_of(request.environment.begin(), request.environment.end(), [&](const std::string& own) {
      return own.size() > name.size() && own.compare(0, name.size(), name) == 0 && own[name.size()] == '=';
    });
    if (!replaced) entries.emplace_back(text);
  }
  entries.insert(entries.end(), request.environment.begin(), request.environment.end());
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::optional<PipeSignalBlock> pipeSignalBlock;
  if (request.input) pipeSignalBlock.emplace();

  pid_t pid = 0;
  int error = ::posix_spawn(&pid, request.executable.c_str(), setup.actions(), setup.attributes(), argv.data(),
                            envp.data());
  if (error != 0) return fail("cannot start " + request.executable.string(), error);
  result.launched = true;
  Child child(pid);

  // The child holds its own copies now; the runner's copies of the write ends
  // would keep the pipes from ever reaching their end.
  inputRead.reset();
  outputWrite.reset();
  errorsWrite.reset();
  makeNonBlocking(output.fd);
  makeNonBlocking(errors.fd);
  if (inputWrite.isOpen()) makeNonBlocking(inputWrite);

  ToolSession session(child, output, errors, inputWrite, request.input ? std::string_view(*request.input) : "");
  if (!session.runUntil(deadline)) {
    result.timedOut = true;
    child.signalGroup(SIGTERM);
    session.runUntil(Steady::now() + secondsToDuration(terminationGrace));
    child.signalGroup(SIGKILL);
  }
  auto status = child.reap();
  session.finish();
  if (status && WIFEXITED(*status)) result.exitStatus = WEXITSTATUS(*status);
  if (status && WIFSIGNALED(*status)) result.signal = WTERMSIG(*status);
}

}  // namespace

PosixToolRunner::PosixToolRunner(double terminationGrace) : terminationGrace_(terminationGrace) {}

ToolResult PosixToolRunner::run(const ToolRequest& request) {
  ToolResult result;
  try {
    runTool(request, terminationGrace_, result);
  } catch (const std::exception& failure) {
    // Only memory can run out here; the child has been ended and reaped on the way out.
    result.errors += std::string("\nthe tool runner failed: ") + failure.what();
  }
  return result;
}

}  // namespace zidaz
