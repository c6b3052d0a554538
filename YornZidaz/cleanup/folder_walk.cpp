#include "cleanup/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace zidaz {

namespace {

constexpr std::string_view kLeftOutSuffix = ".photoslibrary";
// Entries read per listing call: a large buffer keeps the system calls few in big folders.
constexpr size_t kListingBuffer = 256 * 1024;
// How many entries of one folder pass between two looks at the clock.
constexpr unsigned kEntriesPerClockLook = 512;

// The record getdents64 fills, as the kernel lays it out: inode (8 bytes), offset (8), record
// length (2), type (1), then the name with its NUL.
constexpr size_t kRecordLengthAt = 16;
constexpr size_t kTypeAt = 18;
constexpr size_t kNameAt = 19;

bool isDotOrDotDot(const char* name) { return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])); }

// Calls `each(name, d_type)` for every entry but "." and ".."; false when the folder cannot be read.
template <typename Each>
bool listEntries(int fd, std::vector<char>& buffer, Each&& each) {
  if (buffer.size() < kListingBuffer) buffer.resize(kListingBuffer);
  for (;;) {
    long got = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) return true;
    for (long at = 0; at < got;) {
      const char* record = buffer.data() + at;
      unsigned short length = 0;
      std::memcpy(&length, record + kRecordLengthAt, sizeof length);
      at += length;
      const char* name = record + kNameAt;
      if (!isDotOrDotDot(name) && !each(name, static_cast<unsigned char>(record[kTypeAt]))) return true;
    }
  }
}

struct InodeHash {
  size_t operator()(const std::pair<dev_t, ino_t>& key) const noexcept {
    return std::hash<uint64_t>()(static_cast<uint64_t>(key.second) * 0x9E3779B97F4A7C15ull ^ key.first);
  }
};

// Helper threads that a large walk adds to the thread it runs on, and how many folders must wait to be
// listed before they start: a small tree is walked on the caller's thread alone.
constexpr unsigned kMostHelpers = 7;
constexpr size_t kFoldersBeforeHelpers = 8;
// Beyond this many folders waiting (each an open descriptor), a folder is walked where it was found,
// so that a wide tree stays far below the usual limit of 1,024 descriptors.
constexpr size_t kMostWaiting = 256;

// One measurement: the device it stays on, the hard links it has counted, and
// the folders still to be listed, which the caller's thread and (in a large
// tree) its helpers take one at a time.
class Walker {
 public:
  Walker(const Clock& clock, double deadline) : clock_(clock), deadline_(deadline) {}

  bool timedOut() const { return timedOut_; }

  // The file system the walk stays on; the first entry measured sets it when no one has.
  void stayOn(dev_t device) {
    device_ = device;
    hasDevice_ = true;
  }

  // Blocks of the entry `name` in `parent` and below, in 512-byte units.
  uint64_t entry(int parent, const char* name) {
    if (isLeftOutOfSizes(name)) return 0;
    struct stat status {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (!hasDevice_) stayOn(status.st_dev);
    if (status.st_dev != device_) return 0;
    if (!S_ISDIR(status.st_mode)) return counted(status);
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return static_cast<uint64_t>(status.st_blocks);
    waiting_.emplace_back(fd);
    return static_cast<uint64_t>(status.st_blocks) + walkWaiting();
  }

 private:
  // Lists the waiting folders until none is left, with helpers once enough wait; their blocks.
  uint64_t walkWaiting() {
    std::vector<std::thread> helpers;
    std::atomic<uint64_t> helped{0};
    uint64_t blocks = work([&](std::unique_lock<std::mutex>&) {
      if (!helpers.empty() || waiting_.size() < kFoldersBeforeHelpers) return;
      unsigned count = std::min(kMostHelpers, std::max(1u, std::thread::hardware_concurrency()) - 1);
      for (unsigned i = 0; i < count; ++i)
        helpers.emplace_back([this, &helped] { helped += work([](std::unique_lock<std::mutex>&) {}); });
    });
    for (std::thread& helper : helpers) helper.join();
    return blocks + helped;
  }

  // One thread's share: takes waiting folders until all are listed (or the time is up).
  template <typename AfterTaking>
  uint64_t work(AfterTaking&& afterTaking) {
    std::vector<char> buffer;
    // Counted per thread: one counter shared by all would bounce between their caches at every entry.
    unsigned entries = 0;
    uint64_t blocks = 0;
    std::unique_lock guard(lock_);
    for (;;) {
      wake_.wait(guard, [&] { return !waiting_.empty() || busy_ == 0 || timedOut_; });
      if (timedOut_ || waiting_.empty()) break;
      FolderHandle folder = std::move(waiting_.back());
      waiting_.pop_back();
      ++busy_;
      afterTaking(guard);
      guard.unlock();
      // The clock is looked at for each folder taken and every so many entries inside one.
      if (clock_.monotonic() > deadline_) timedOut_ = true;
      if (!timedOut_) blocks += list(folder, buffer, entries);
      guard.lock();
      if (--busy_ == 0 && waiting_.empty()) wake_.notify_all();
    }
    if (timedOut_) wake_.notify_all();
    return blocks;
  }

  // Blocks of the folder's entries; its sub-folders join the waiting ones (their own blocks counted here).
  uint64_t list(const FolderHandle& folder, std::vector<char>& buffer, unsigned& entries) {
    uint64_t blocks = 0;
    std::vector<FolderHandle> found;
    listEntries(folder.fd(), buffer, [&](const char* child, unsigned char type) {
      if (++entries % kEntriesPerClockLook == 0 && clock_.monotonic() > deadline_) timedOut_ = true;
      if (timedOut_) return false;
      if (isLeftOutOfSizes(child)) return true;
      struct stat status {};
      if (::fstatat(folder.fd(), child, &status, AT_SYMLINK_NOFOLLOW) != 0) return true;
      // Another file system (a mount point) is left out whole.
      if (status.st_dev != device_) return true;
      bool isFolder = type == DT_DIR || (type == DT_UNKNOWN && S_ISDIR(status.st_mode));
      if (!isFolder || !S_ISDIR(status.st_mode)) {
        blocks += counted(status);
        return true;
      }
      blocks += static_cast<uint64_t>(status.st_blocks);
      FolderHandle sub(::openat(folder.fd(), child, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.isOpen()) found.push_back(std::move(sub));
      return true;
    });
    if (found.empty()) return blocks;
    std::unique_lock guard(lock_);
    for (FolderHandle& sub : found) {
      if (waiting_.size() < kMostWaiting) {
        waiting_.push_back(std::move(sub));
        continue;
      }
      guard.unlock();
      blocks += list(sub, buffer, entries);
      guard.lock();
    }
    wake_.notify_all();
    return blocks;
  }

  // A file's blocks, or none when another link to it was counted already.
  uint64_t counted(const struct stat& status) {
    if (status.st_nlink <= 1) return static_cast<uint64_t>(status.st_blocks);
    std::lock_guard guard(linkLock_);
    if (!linked_.insert({status.st_dev, status.st_ino}).second) return 0;
    return static_cast<uint64_t>(status.st_blocks);
  }

  const Clock& clock_;
  const double deadline_;
  dev_t device_ = 0;
  bool hasDevice_ = false;
  std::atomic<bool> timedOut_{false};
  // Guards waiting_ and busy_.
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<FolderHandle> waiting_;
  unsigned busy_ = 0;
  std::mutex linkLock_;
  std::unordered_set<std::pair<dev_t, ino_t>, InodeHash> linked_;
};

// 512-byte blocks as bytes, rounded up to whole KiB.
int64_t wholeKiB(uint64_t blocks) { return static_cast<int64_t>((blocks + 1) / 2 * 1024); }

}  // namespace

bool isLeftOutOfSizes(std::string_view name) {
  return name.size() >= kLeftOutSuffix.size() && name.substr(name.size() - kLeftOutSuffix.size()) == kLeftOutSuffix;
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FolderHandle FolderHandle::open(const std::filesystem::path& path) {
  return FolderHandle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FolderHandle FolderHandle::openChild(const std::string& name) const {
  if (fd_ < 0) return FolderHandle();
  return FolderHandle(::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> FolderHandle::names() const {
  std::vector<std::string> names;
  if (fd_ < 0) return names;
  // A descriptor of its own, so that this listing starts at the beginning and leaves fd_'s offset alone.
  FolderHandle again(::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!again.isOpen()) return names;
  std::vector<char> buffer;
  if (!listEntries(again.fd(), buffer, [&](const char* name, unsigned char) {
        names.emplace_back(name);
        return true;
      }))
    names.clear();
  return names;
}

std::optional<int64_t> FolderWalk::measure(const FolderHandle& parent, const std::string& name) const {
  if (!parent.isOpen()) return 0;
  Walker walker(clock_, deadline_);
  uint64_t blocks = walker.entry(parent.fd(), name.c_str());
  if (walker.timedOut()) return std::nullopt;
  return wholeKiB(blocks);
}

std::optional<int64_t> FolderWalk::measure(const std::filesystem::path& path) const {
  std::filesystem::path name = path.filename();
  std::filesystem::path parent = path.parent_path();
  if (name.empty()) {
    // "/" or a path ending in a slash: the folder itself, through "." of its own descriptor.
    return measure(FolderHandle::open(path), ".");
  }
  return measure(FolderHandle::open(parent.empty() ? "." : parent), name.string());
}

std::optional<FolderWalk::DepthOne> FolderWalk::measureDepthOne(const std::filesystem::path& folder) const {
  FolderHandle handle = FolderHandle::open(folder);
  struct stat status {};
  if (!handle.isOpen() || ::fstat(handle.fd(), &status) != 0) return DepthOne{};
  if (isLeftOutOfSizes(folder.filename().string())) return DepthOne{};
  Walker walker(clock_, deadline_);
  uint64_t total = static_cast<uint64_t>(status.st_blocks);
  walker.stayOn(status.st_dev);
  DepthOne sizes;
  std::vector<char> buffer;
  std::vector<std::string> entries;
  listEntries(handle.fd(), buffer, [&](const char* name, unsigned char) {
    entries.emplace_back(name);
    return true;
  });
  for (const std::string& name : entries) {
    struct stat child {};
    if (::fstatat(handle.fd(), name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0) continue;
    uint64_t blocks = walker.entry(handle.fd(), name.c_str());
    if (walker.timedOut()) return std::nullopt;
    total += blocks;
    bool counts = child.st_dev == status.st_dev && !isLeftOutOfSizes(name);
    if (S_ISDIR(child.st_mode) && counts) sizes.folders.emplace_back(name, wholeKiB(blocks));
  }
  sizes.total = wholeKiB(total);
  return sizes;
}

}  // namespace zidaz
