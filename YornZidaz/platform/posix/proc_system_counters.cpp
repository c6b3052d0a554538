#include "platform/posix/proc_system_counters.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zidaz {

namespace {

// The first bytes of a file, up to the buffer's size: /proc files are made
// afresh on every read, and the figures these readings need come first.
class FileHead {
 public:
  explicit FileHead(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    size_t size = 0;
    while (size < buffer_.size()) {
      ssize_t n = ::read(fd, buffer_.data() + size, buffer_.size() - size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok_ = n == 0;
        break;
      }
      size += static_cast<size_t>(n);
    }
    if (size == buffer_.size()) ok_ = true;  // full: what was asked for is there
    ::close(fd);
    if (ok_) text_ = std::string_view(buffer_.data(), size);
  }

  const std::optional<std::string_view>& text() const { return text_; }

 private:
  std::array<char, 8192> buffer_;
  bool ok_ = false;
  std::optional<std::string_view> text_;
};

std::string_view skipBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// Reads one number at the front of `text` (after blanks) and moves past it.
template <typename Number>
std::optional<Number> takeNumber(std::string_view& text) {
  text = skipBlanks(text);
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return value;
}

std::string_view firstLine(std::string_view text) { return text.substr(0, text.find('\n')); }

// The value in kB of a /proc/meminfo line "Key:   value kB", in bytes; none when the key is missing.
std::optional<uint64_t> meminfoBytes(std::string_view text, std::string_view key) {
  size_t at = 0;
  while (at < text.size()) {
    std::string_view line = firstLine(text.substr(at));
    at += line.size() + 1;
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') continue;
    std::string_view rest = line.substr(key.size() + 1);
    auto kilobytes = takeNumber<uint64_t>(rest);
    if (!kilobytes) return std::nullopt;
    return *kilobytes * 1024;
  }
  return std::nullopt;
}

// "some avg10=1.50 avg60=..." lines of a pressure file: the avg10 of the line that starts with `kind`.
std::optional<double> pressureAverage(std::string_view text, std::string_view kind) {
  size_t at = 0;
  while (at < text.size()) {
    std::string_view line = firstLine(text.substr(at));
    at += line.size() + 1;
    if (line.substr(0, kind.size()) != kind) continue;
    constexpr std::string_view field = "avg10=";
    size_t found = line.find(field);
    if (found == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(found + field.size());
    return takeNumber<double>(rest);
  }
  return std::nullopt;
}

uint64_t pageSize() {
  long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<uint64_t>(size) : 4096;
}

std::optional<timespec> clockTime(clockid_t clock) {
  timespec time{};
  if (::clock_gettime(clock, &time) != 0) return std::nullopt;
  return time;
}

}  // namespace

ProcSystemCounters::ProcSystemCounters(std::filesystem::path root)
    : stat_(root / "proc/stat"),
      meminfo_(root / "proc/meminfo"),
      loadavg_(root / "proc/loadavg"),
      pressure_(root / "proc/pressure/memory") {}

std::optional<CPUTicks> ProcSystemCounters::cpuTicks() const {
  FileHead head(stat_);
  if (!head.text()) return std::nullopt;
  std::string_view line = firstLine(*head.text());
  constexpr std::string_view label = "cpu ";
  if (line.substr(0, label.size()) != label) return std::nullopt;
  line.remove_prefix(label.size());
  // user nice system idle iowait irq softirq steal (guest time is already in user and nice).
  std::array<uint64_t, 8> fields{};
  size_t count = 0;
  while (count < fields.size()) {
    auto value = takeNumber<uint64_t>(line);
    if (!value) break;
    fields[count++] = *value;
  }
  if (count < 4) return std::nullopt;
  const auto [user, nice, system, idle, iowait, irq, softirq, steal] = fields;
  return CPUTicks{.user = user, .system = system + irq + softirq + steal, .idle = idle + iowait, .nice = nice};
}

std::optional<VMStatistics> ProcSystemCounters::vmStatistics() const {
  FileHead head(meminfo_);
  if (!head.text()) return std::nullopt;
  const std::string_view text = *head.text();
  auto anonymous = meminfoBytes(text, "AnonPages");
  if (!anonymous) return std::nullopt;
  auto bytes = [&](std::string_view key) { return meminfoBytes(text, key).value_or(0); };
  const uint64_t page = pageSize();
  return VMStatistics{
      .internalPages = (*anonymous + bytes("Shmem")) / page,
      .purgeablePages = 0,
      .wiredPages = (bytes("SUnreclaim") + bytes("KernelStack") + bytes("PageTables") + bytes("Percpu")) / page,
      .compressorPages = bytes("Zswap") / page,
      .pageSize = page,
  };
}

std::optional<uint64_t> ProcSystemCounters::physicalMemory() const {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  if (pages <= 0) return std::nullopt;
  return static_cast<uint64_t>(pages) * pageSize();
}

int ProcSystemCounters::activeProcessorCount() const {
  long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count >= 1 ? static_cast<int>(count) : 1;
}

std::optional<LoadAverages> ProcSystemCounters::loadAverages() const {
  FileHead head(loadavg_);
  if (!head.text()) return std::nullopt;
  std::string_view text = *head.text();
  auto one = takeNumber<double>(text);
  auto five = takeNumber<double>(text);
  auto fifteen = takeNumber<double>(text);
  if (!one || !five || !fifteen) return std::nullopt;
  return LoadAverages{*one, *five, *fifteen};
}

std::optional<SwapUsage> ProcSystemCounters::swapUsage() const {
  FileHead head(meminfo_);
  if (!head.text()) return std::nullopt;
  auto total = meminfoBytes(*head.text(), "SwapTotal");
  auto free = meminfoBytes(*head.text(), "SwapFree");
  if (!total || !free) return std::nullopt;
  const uint64_t available = std::min(*free, *total);
  return SwapUsage{.total = *total, .available = available, .used = *total - available};
}

std::optional<int> ProcSystemCounters::memoryPressureLevel() const {
  FileHead head(pressure_);
  if (!head.text()) return std::nullopt;
  auto some = pressureAverage(*head.text(), "some ");
  if (!some) return std::nullopt;
  auto full = pressureAverage(*head.text(), "full ");
  if (full && *full >= 10) return 4;
  if (*some >= 10) return 2;
  return 1;
}

std::optional<BootTime> ProcSystemCounters::bootTime() const {
  auto now = clockTime(CLOCK_REALTIME);
  auto sinceBoot = clockTime(CLOCK_BOOTTIME);
  if (!now || !sinceBoot) return std::nullopt;
  int64_t nanoseconds = (static_cast<int64_t>(now->tv_sec) - sinceBoot->tv_sec) * 1'000'000'000 +
                        (static_cast<int64_t>(now->tv_nsec) - sinceBoot->tv_nsec);
  if (nanoseconds < 0) return std::nullopt;
  return BootTime{.seconds = nanoseconds / 1'000'000'000, .microseconds = nanoseconds % 1'000'000'000 / 1000};
}

std::optional<VolumeCapacity> ProcSystemCounters::volumeCapacity(const std::filesystem::path& path) const {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  const auto blockSize = static_cast<int64_t>(info.f_frsize ? info.f_frsize : info.f_bsize);
  return VolumeCapacity{.total = static_cast<int64_t>(info.f_blocks) * blockSize,
                        .availableForImportantUsage = static_cast<int64_t>(info.f_bavail) * blockSize};
}

}  // namespace zidaz
