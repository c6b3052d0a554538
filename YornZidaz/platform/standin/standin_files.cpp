#include "platform/standin/standin_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

namespace zidaz {

namespace {

// The path relative to the home folder, or none when it lies outside it.
std::optional<std::string> relativeToHome(const std::filesystem::path& home, const std::filesystem::path& path) {
  std::filesystem::path relative = path.lexically_normal().lexically_relative(home.lexically_normal());
  if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
  return relative.string();
}

std::optional<double> secondsAt(const JSON& table, const std::string& key) {
  if (!table.is_object()) return std::nullopt;
  auto found = table.find(key);
  if (found == table.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

}  // namespace

std::optional<double> StandInFileMetadata::described(const char* key, const std::filesystem::path& path) const {
  auto relative = relativeToHome(home_, path);
  if (!relative) return std::nullopt;
  return secondsAt(mac_.section(kSection).value(key, JSON()), *relative);
}

std::optional<double> StandInFileMetadata::dateAdded(const std::filesystem::path& path) const {
  return described("added", path);
}

std::optional<double> StandInFileMetadata::creationDate(const std::filesystem::path& path) const {
  if (auto date = described("created", path)) return date;
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &status) != 0) return std::nullopt;
  if (!(status.stx_mask & STATX_BTIME)) return std::nullopt;
  return static_cast<double>(status.stx_btime.tv_sec) + static_cast<double>(status.stx_btime.tv_nsec) / 1e9;
}

std::optional<FileMetadata::Clone> StandInFileMetadata::clone(const std::filesystem::path& path) const {
  std::optional<Clone> found;
  mac_.read(kSection, [&](const JSON& section) {
    auto clones = section.find("clones");
    // Most Macs describe none: the path is not worked out for them.
    if (clones == section.end() || !clones->is_object() || clones->empty()) return;
    auto relative = relativeToHome(home_, path);
    if (!relative) return;
    auto entry = clones->find(*relative);
    if (entry == clones->end() || !entry->is_object()) return;
    auto id = entry->find("id");
    auto refs = entry->find("refs");
    // Whole numbers that are not negative; a reference count beyond 32 bits counts as unreadable.
    auto whole = [](const JSON& value) { return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0); };
    if (id == entry->end() || refs == entry->end() || !whole(*id) || !whole(*refs)) return;
    if (refs->get<uint64_t>() > UINT32_MAX) return;
    found = Clone{id->get<uint64_t>(), static_cast<uint32_t>(refs->get<uint64_t>())};
  });
  return found;
}

bool StandInFileMetadata::isDataless(const std::filesystem::path& path) const {
  bool dataless = false;
  mac_.read(kSection, [&](const JSON& section) {
    auto listed = section.find("dataless");
    if (listed == section.end() || !listed->is_array() || listed->empty()) return;
    auto relative = relativeToHome(home_, path);
    if (!relative) return;
    for (const JSON& entry : *listed)
      if (entry.is_string() && std::filesystem::path(entry.get<std::string>()).lexically_normal() == *relative)
        dataless = true;
  });
  return dataless;
}

std::optional<double> StandInSpotlight::lastUsedDate(const std::filesystem::path& path) const {
  JSON table = mac_.section(kSection).value("lastUsed", JSON());
  if (!table.is_object()) return std::nullopt;
  if (auto relative = relativeToHome(home_, path))
    if (auto date = secondsAt(table, *relative)) return date;
  const std::filesystem::path wanted = path.lexically_normal();
  for (const auto& [key, value] : table.items()) {
    if (!key.starts_with("/") || !value.is_number()) continue;
    if (paths_.system(key).lexically_normal() == wanted) return value.get<double>();
  }
  return std::nullopt;
}

}  // namespace zidaz
