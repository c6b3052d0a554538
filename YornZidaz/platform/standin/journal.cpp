#include "platform/standin/journal.h"

#include "base/log.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace zidaz {

namespace {

// Compact JSON with sorted keys; text that is not UTF-8 is replaced so that the
// entry is still written.
std::string compact(const JSON& value) {
  if (auto text = writeJSON(value)) return *text;
  return value.dump(-1, ' ', false, JSON::error_handler_t::replace);
}

}  // namespace

JSON Journal::Entry::json() const {
  return {{"time", time}, {"service", service}, {"effect", effect}, {"details", details}};
}

Journal::Journal(const Clock& clock) : Journal(clock, Options{}) {}

Journal::Journal(const Clock& clock, Options options)
    : clock_(clock),
      file_(std::move(options.file)),
      echoToLog_(options.echoToLog),
      keepEntries_(options.keepEntries) {}

void Journal::record(std::string service, std::string effect, JSON details) {
  Entry entry{clock_.now(), std::move(service), std::move(effect), std::move(details)};
  std::lock_guard guard(lock_);
  // The file and the log are written under the lock, so their lines keep the
  // order of the entries in memory.
  if (file_) appendToFile(compact(entry.json()) + "\n");
  if (echoToLog_) logLine("stand-in: " + entry.service + " " + entry.effect + " " + compact(entry.details));
  if (keepEntries_) entries_.push_back(std::move(entry));
}

std::vector<Journal::Entry> Journal::entries() const {
  std::lock_guard guard(lock_);
  requireKeptEntries();
  return entries_;
}

std::vector<Journal::Entry> Journal::entries(std::string_view service) const {
  std::lock_guard guard(lock_);
  requireKeptEntries();
  std::vector<Entry> matching;
  for (const auto& entry : entries_) {
    if (entry.service == service) matching.push_back(entry);
  }
  return matching;
}

void Journal::clear() {
  std::lock_guard guard(lock_);
  entries_.clear();
}

void Journal::requireKeptEntries() const {
  if (!keepEntries_) throw std::logic_error("this journal keeps no entries; build it with keepEntries");
}

void Journal::appendToFile(const std::string& line) {
  // The file is opened for each line, so a person may remove or rotate it while
  // the agent runs; O_APPEND makes each line one write at the current end.
  int fd = ::open(file_->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  size_t written = 0;
  while (ok && written < line.size()) {
    ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else written += static_cast<size_t>(n);
  }
  if (fd >= 0) ::close(fd);
  // One failure is worth a log line; the same failure on every effect is not.
  if (!ok && !fileFailureLogged_) logLine("stand-in: cannot append to the journal " + file_->string());
  fileFailureLogged_ = !ok;
}

}  // namespace zidaz
