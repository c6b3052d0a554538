#include "platform/standin/standin_files.h"

#include <fcntl.h>
#include <sys/stat.h>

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
