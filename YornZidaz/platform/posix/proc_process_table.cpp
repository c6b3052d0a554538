#include "platform/posix/proc_process_table.h"

#include "base/text.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zidaz {

namespace {

// Paths of a process's files without building a std::string per call: "/proc/<pid>/<file>".
class ProcPath {
 public:
  ProcPath(int32_t pid, std::string_view file) {
    auto end = text_.data();
    auto append = [&](std::string_view part) {
      for (char c : part) *end++ = c;
    };
    append("/proc/");
    end = std::to_chars(end, text_.data() + 24, pid).ptr;
    append("/");
    append(file);
    *end = '\0';
  }
  const char* c_str() const { return text_.data(); }

 private:
  // "/proc/" (6), the id (at most 11), "/" and the longest file name used here, with room to spare.
  std::array<char, 48> text_{};
};

// One owned descriptor.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads a small /proc file whole into `buffer`; the byte count, or none.
// Files under /proc are generated on each read, so one read gives a consistent record.
template <size_t N>
std::optional<std::string_view> readSmall(const ProcPath& path, std::array<char, N>& buffer) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t n = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  return std::string_view(buffer.data(), filled);
}

template <typename Number>
bool parseNumber(std::string_view text, Number& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

constexpr std::string_view kDeletedMark = " (deleted)";

}  // namespace

ProcProcessTable::ProcProcessTable() {
  long page = ::sysconf(_SC_PAGESIZE);
  long ticks = ::sysconf(_SC_CLK_TCK);
  pageSize_ = page > 0 ? static_cast<uint64_t>(page) : 4096;
  ticksPerSecond_ = ticks > 0 ? static_cast<uint64_t>(ticks) : 100;
}

std::optional<ProcProcessTable::Stat> ProcProcessTable::parseStat(std::string_view line) {
  // "pid (comm) state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
  //  cutime cstime priority nice num_threads itrealvalue starttime vsize rss ...". The name may itself
  // hold spaces and parentheses, so it runs to the last ")".
  size_t open = line.find('(');
  size_t close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  Stat stat;
  stat.comm = std::string(line.substr(open + 1, close - open - 1));
  std::string_view rest = line.substr(close + 1);
  // Fields from the state on, counted from 0: ppid is 1, utime 11, stime 12, rss 21.
  std::array<std::string_view, 22> fields;
  size_t count = 0;
  while (count < fields.size()) {
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \n");
    fields[count++] = rest.substr(0, end);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  if (count < fields.size()) return std::nullopt;
  int64_t resident = 0;
  if (!parseNumber(fields[1], stat.parent) || !parseNumber(fields[11], stat.userTicks) ||
      !parseNumber(fields[12], stat.systemTicks) || !parseNumber(fields[21], resident))
    return std::nullopt;
  stat.residentPages = resident > 0 ? static_cast<uint64_t>(resident) : 0;
  return stat;
}

std::optional<ProcProcessTable::Stat> ProcProcessTable::readStat(int32_t pid) const {
  if (pid <= 0) return std::nullopt;
  std::array<char, 4096> buffer;
  auto text = readSmall(ProcPath(pid, "stat"), buffer);
  if (!text) return std::nullopt;
  return parseStat(*text);
}

std::vector<int32_t> ProcProcessTable::processIDs() const {
  std::vector<int32_t> ids;
  DIR* folder = ::opendir("/proc");
  if (!folder) return ids;
  ids.reserve(1024);
  while (dirent* entry = ::readdir(folder)) {
    int32_t pid = 0;
    if (parseNumber(std::string_view(entry->d_name), pid) && pid > 0) ids.push_back(pid);
  }
  ::closedir(folder);
  return ids;
}

std::optional<ProcessUsage> ProcProcessTable::usage(int32_t pid) const {
  auto stat = readStat(pid);
  if (!stat) return std::nullopt;
  return ProcessUsage{stat->userTicks, stat->systemTicks, stat->residentPages * pageSize_};
}

ProcessTimebase ProcProcessTable::timebase() const { return {1'000'000'000, ticksPerSecond_}; }

std::string ProcProcessTable::executablePath(int32_t pid) const {
  if (pid <= 0) return {};
  std::array<char, 4096> buffer;
  ssize_t n = ::readlink(ProcPath(pid, "exe").c_str(), buffer.data(), buffer.size());
  if (n <= 0) return {};
  return std::string(buffer.data(), static_cast<size_t>(n));
}

std::optional<std::string> ProcProcessTable::name(int32_t pid) const {
  if (pid <= 0) return std::nullopt;
  std::array<char, 256> buffer;
  auto text = readSmall(ProcPath(pid, "comm"), buffer);
  if (!text) return std::nullopt;
  std::string_view comm = *text;
  comm = comm.substr(0, comm.find('\0'));
  if (!comm.empty() && comm.back() == '\n') comm.remove_suffix(1);
  if (comm.empty()) return std::nullopt;
  std::string name(comm);
  // The kernel keeps 15 bytes of the name; the executable's file name gives the rest.
  constexpr size_t kKernelNameLength = 15;
  if (name.size() == kKernelNameLength) {
    std::string path = executablePath(pid);
    std::string_view file(path);
    if (file.ends_with(kDeletedMark)) file.remove_suffix(kDeletedMark.size());
    file = file.substr(file.find_last_of('/') + 1);
    if (file.size() > name.size() && file.starts_with(name)) name = std::string(file);
  }
  return repairedUTF8(name);
}

std::optional<int32_t> ProcProcessTable::parent(int32_t pid) const {
  auto stat = readStat(pid);
  if (!stat) return std::nullopt;
  return stat->parent;
}

int32_t ProcProcessTable::ownProcessID() const { return static_cast<int32_t>(::getpid()); }

SignalOutcome ProcProcessTable::signalIfNamed(int32_t pid, const std::string& expectedName, int signal) {
  // An id of 0 or below would address a process group, never one process.
  if (pid <= 0) return SignalOutcome::gone;
  // The descriptor holds on to this very process: should it end and its id be
  // given to another one, signalling through it fails instead of reaching the newcomer.
  Descriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (process.get() < 0 && errno == ESRCH) return SignalOutcome::gone;
  auto current = name(pid);
  if (!current) return SignalOutcome::gone;
  if (*current != expectedName) return SignalOutcome::renamed;
  // Without process descriptors (a kernel before 5.3) only the plain signal is left.
  long result = process.get() >= 0 ? ::syscall(SYS_pidfd_send_signal, process.get(), signal, nullptr, 0)
                                   : ::kill(pid, signal);
  if (result == 0) return SignalOutcome::delivered;
  return errno == EPERM ? SignalOutcome::refused : SignalOutcome::gone;
}

}  // namespace zidaz
