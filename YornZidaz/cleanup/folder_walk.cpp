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
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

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
// `buffer` holds kListingBuffer bytes.
template <typename Each>
bool listEntries(int fd, char* buffer, Each&& each) {
  for (;;) {
    long got = ::syscall(SYS_getdents64, fd, buffer, kListingBuffer);
    if (got < 0) return false;
    if (got == 0) return true;
    for (long at = 0; at < got;) {
      const char* record = buffer + at;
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

// The listing buffer of one thread, left uninitialised: the kernel fills what it returns.
struct ListingBuffer {
  std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(kListingBuffer);
};

// One measurement: the device it stays on, the hard links it has counted, and
// the folders still to be listed, which the caller's thread and (in a large
// tree) its helpers take one at a time. Blocks are summed per tag: the
// measured entries of one call each get their own total (a depth-one
// measurement tags each child), while all of them share the threads, the
// waiting folders and the hard links.
class Walker {
 public:
  Walker(const Clock& clock, double deadline, size_t tags = 1)
      : clock_(clock), deadline_(deadline), own_(tags, 0) {}

  bool timedOut() const { return timedOut_; }

  // The file system the walk stays on; the first entry measured sets it when no one has.
  void stayOn(dev_t device) {
    device_ = device;
    hasDevice_ = true;
  }

  // Counts the entry `name` in `parent` under `tag`: its own blocks now, a folder's contents when
  // `finish` lists it. Whether it is a folder that counts (on this walk's device, not left out).
  bool add(int parent, const char* name, size_t tag) {
    if (isLeftOutOfSizes(name)) return false;
    struct stat status {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!hasDevice_) stayOn(status.st_dev);
    if (status.st_dev != device_) return false;
    if (!S_ISDIR(status.st_mode)) {
      own_[tag] += counted(status, tag);
      return false;
    }
    own_[tag] += static_cast<uint64_t>(status.st_blocks);
    FolderHandle folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isOpen()) return true;
    if (waiting_.size() < kMostWaiting) {
      waiting_.push_back({std::move(folder), tag});
      return true;
    }
    ListingBuffer buffer;
    unsigned entries = 0;
    list({std::move(folder), tag}, buffer, entries, own_);
    return true;
  }

  // Lists the waiting folders until none is left, with helpers once enough wait; the blocks per tag.
  std::vector<uint64_t> finish() {
    std::vector<std::thread> helpers;
    std::vector<std::vector<uint64_t>> helped;
    std::vector<uint64_t> blocks = own_;
    work(blocks, [&] {
      if (!helpers.empty() || waiting_.size() < kFoldersBeforeHelpers) return;
      unsigned count = std::min(kMostHelpers, std::max(1u, std::thread::hardware_concurrency()) - 1);
      helped.assign(count, std::vector<uint64_t>(own_.size(), 0));
      for (unsigned i = 0; i < count; ++i)
        helpers.emplace_back([this, &share = helped[i]] { work(share, [] {}); });
    });
    for (std::thread& helper : helpers) helper.join();
    for (const auto& share : helped)
      for (size_t tag = 0; tag < blocks.size(); ++tag) blocks[tag] += share[tag];
    for (const auto& [inode, link] : linked_) blocks[link.first] += link.second;
    return blocks;
  }

 private:
  struct Waiting {
    FolderHandle folder;
    size_t tag;
  };

  // One thread's share: takes waiting folders until all are listed (or the time is up), adding
  // their blocks to `blocks`.
  template <typename AfterTaking>
  void work(std::vector<uint64_t>& blocks, AfterTaking&& afterTaking) {
    ListingBuffer buffer;
    // Counted per thread: one counter shared by all would bounce between their caches at every entry.
    unsigned entries = 0;
    std::unique_lock guard(lock_);
    for (;;) {
      if (waiting_.empty() && busy_ > 0 && !timedOut_) {
        ++sleeping_;
        wake_.wait(guard, [&] { return !waiting_.empty() || busy_ == 0 || timedOut_; });
        --sleeping_;
      }
      if (timedOut_ || waiting_.empty()) break;
      Waiting next = std::move(waiting_.back());
      waiting_.pop_back();
      ++busy_;
      afterTaking();
      guard.unlock();
      // The clock is looked at for each folder taken and every so many entries inside one.
      if (clock_.monotonic() > deadline_) timedOut_ = true;
      if (!timedOut_) list(std::move(next), buffer, entries, blocks);
      guard.lock();
      if (--busy_ == 0 && waiting_.empty() && sleeping_ > 0) wake_.notify_all();
    }
    if (timedOut_) wake_.notify_all();
  }

  // Adds the folder's entries to blocks[tag]; its sub-folders join the waiting ones (their own
  // blocks counted here).
  void list(Waiting folder, ListingBuffer& buffer, unsigned& entries, std::vector<uint64_t>& blocks) {
    uint64_t sum = 0;
    std::vector<FolderHandle> found;
    const int fd = folder.folder.fd();
    listEntries(fd, buffer.bytes.get(), [&](const char* child, unsigned char type) {
      if (++entries % kEntriesPerClockLook == 0 && clock_.monotonic() > deadline_) timedOut_ = true;
      if (timedOut_) return false;
      if (isLeftOutOfSizes(child)) return true;
      struct stat status {};
      if (::fstatat(fd, child, &status, AT_SYMLINK_NOFOLLOW) != 0) return true;
      // Another file system (a mount point) is left out whole.
      if (status.st_dev != device_) return true;
      bool isFolder = type == DT_DIR || (type == DT_UNKNOWN && S_ISDIR(status.st_mode));
      if (!isFolder || !S_ISDIR(status.st_mode)) {
        sum += counted(status, folder.tag);
        return true;
      }
      sum += static_cast<uint64_t>(status.st_blocks);
      FolderHandle sub(::openat(fd, child, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.isOpen()) found.push_back(std::move(sub));
      return true;
    });
    blocks[folder.tag] += sum;
    if (found.empty()) return;
    folder.folder = FolderHandle();  // closed before its sub-folders are opened further down
    std::unique_lock guard(lock_);
    size_t queued = 0;
    for (FolderHandle& sub : found) {
      if (waiting_.size() < kMostWaiting) {
        waiting_.push_back({std::move(sub), folder.tag});
        ++queued;
        continue;
      }
      guard.unlock();
      list({std::move(sub), folder.tag}, buffer, entries, blocks);
      guard.lock();
    }
    if (sleeping_ == 0 || queued == 0) return;
    if (queued == 1) wake_.notify_one();
    else wake_.notify_all();
  }

  // A file's blocks under `tag`. A file with more links is counted once, at the end, under the
  // first tag that reached it, as a walk in listing order would meet it first there.
  uint64_t counted(const struct stat& status, size_t tag) {
    if (status.st_nlink <= 1) return static_cast<uint64_t>(status.st_blocks);
    std::lock_guard guard(linkLock_);
    auto [link, added] = linked_.try_emplace({status.st_dev, status.st_ino}, tag, status.st_blocks);
    if (!added) link->second.first = std::min(link->second.first, tag);
    return 0;
  }

  const Clock& clock_;
  const double deadline_;
  dev_t device_ = 0;
  bool hasDevice_ = false;
  std::atomic<bool> timedOut_{false};
  // Blocks counted by add(), per tag.
  std::vector<uint64_t> own_;
  // Guards waiting_, busy_ and sleeping_.
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<Waiting> waiting_;
  unsigned busy_ = 0;
  unsigned sleeping_ = 0;
  std::mutex linkLock_;
  std::unordered_map<std::pair<dev_t, ino_t>, std::pair<size_t, uint64_t>, InodeHash> linked_;  // tag, blocks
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
  ListingBuffer buffer;
  if (!listEntries(again.fd(), buffer.bytes.get(), [&](const char* name, unsigned char) {
        names.emplace_back(name);
        return true;
      }))
    names.clear();
  return names;
}

std::optional<int64_t> FolderWalk::measure(const FolderHandle& parent, const std::string& name) const {
  if (!parent.isOpen()) return 0;
  Walker walker(clock_, deadline_);
  walker.add(parent.fd(), name.c_str(), 0);
  uint64_t blocks = walker.finish()[0];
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
  uint64_t total = static_cast<uint64_t>(status.st_blocks);
  std::vector<std::string> entries;
  ListingBuffer buffer;
  listEntries(handle.fd(), buffer.bytes.get(), [&](const char* name, unsigned char) {
    entries.emplace_back(name);
    return true;
  });
  // Every child is one tag of one walk, so that all of them share its threads.
  Walker walker(clock_, deadline_, entries.size());
  walker.stayOn(status.st_dev);
  std::vector<bool> listed(entries.size(), false);
  for (size_t i = 0; i < entries.size(); ++i) listed[i] = walker.add(handle.fd(), entries[i].c_str(), i);
  std::vector<uint64_t> blocks = walker.finish();
  if (walker.timedOut()) return std::nullopt;
  DepthOne sizes;
  for (size_t i = 0; i < entries.size(); ++i) {
    total += blocks[i];
    if (listed[i]) sizes.folders.emplace_back(entries[i], wholeKiB(blocks[i]));
  }
  sizes.total = wholeKiB(total);
  return sizes;
}

}  // namespace zidaz
