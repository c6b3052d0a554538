#include "platform/posix/file_user_defaults.h"

#include "base/file_io.h"
#include "base/log.h"

#include <system_error>

namespace zidaz {

FileUserDefaults::FileUserDefaults(std::optional<std::filesystem::path> file) : file_(std::move(file)) {
  std::lock_guard guard(lock_);
  reloadIfChanged();
}

std::optional<JSON> FileUserDefaults::value(const std::string& key) const {
  std::lock_guard guard(lock_);
  reloadIfChanged();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void FileUserDefaults::set(const std::string& key, JSON value) {
  std::lock_guard guard(lock_);
  // Reading first keeps the keys a person changed in the file meanwhile.
  reloadIfChanged();
  values_[key] = std::move(value);
  store();
}

void FileUserDefaults::remove(const std::string& key) {
  std::lock_guard guard(lock_);
  reloadIfChanged();
  if (values_.erase(key) == 0) return;
  store();
}

void FileUserDefaults::reloadIfChanged() const {
  if (!file_) return;
  auto current = FileVersion::of(*file_);
  if (looked_ && version_ == current) return;
  looked_ = true;
  version_ = current;
  values_ = JSON::object();
  if (!current) return;
  auto text = readFile(*file_);
  auto parsed = text ? parseJSON(*text) : std::nullopt;
  if (parsed && parsed->is_object()) {
    values_ = std::move(*parsed);
  } else {
    logLine("the user defaults in " + file_->string() + " cannot be read; they count as empty");
  }
}

void FileUserDefaults::store() {
  if (!file_) return;
  // Text that is not UTF-8 is replaced rather than losing every other preference.
  auto pretty = writePrettyJSON(values_);
  std::string text = pretty ? *pretty : values_.dump(2, ' ', false, JSON::error_handler_t::replace);
  text.push_back('\n');
  std::error_code ignored;
  if (file_->has_parent_path()) std::filesystem::create_directories(file_->parent_path(), ignored);
  if (!writeFileAtomically(*file_, text, 0600)) {
    logLine("the user defaults could not be written to " + file_->string());
  }
  // The next read compares against whatever is now on disk. After a failed write
  // that is the old file, so the change stays in memory until the file changes.
  looked_ = true;
  version_ = FileVersion::of(*file_);
}

}  // namespace zidaz
