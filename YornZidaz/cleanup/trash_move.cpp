#include "cleanup/trash_move.h"

#include "cleanup/folder_walk.h"
#include "platform/path_map.h"
#include "platform/trash.h"

#include <optional>
#include <vector>

namespace zidaz {

namespace {

constexpr char kRefused[] = "Vantrel Zidaz does not move that.";

// The components of `path` below `base`, when it lies strictly below it.
std::optional<std::vector<std::string>> below(const std::string& base, const std::string& path) {
  if (base.empty() || base == "/" || !path.starts_with(base + "/")) return std::nullopt;
  std::vector<std::string> parts;
  std::string_view rest = std::string_view(path).substr(base.size() + 1);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    parts.emplace_back(part);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

}  // namespace

Result<std::string> moveToTrash(Platform& platform, const DiskAccess& access, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Failure(kRefused);
  const std::string whole = access.standardizedPath(path);
  if (access.isProtected(whole)) return Failure(kRefused);
  std::string base = access.standardizedPath(platform.home.string());
  auto parts = below(base, whole);
  if (!parts) {
    base = access.standardizedPath(platform.paths.system("/").string());
    parts = below(base, whole);
  }
  if (!parts) return Failure(kRefused);
  FolderHandle folder = FolderHandle::open(base);
  for (size_t i = 0; i + 1 < parts->size() && folder.isOpen(); ++i) folder = folder.openChild((*parts)[i]);
  if (!folder.isOpen()) return Failure(kRefused);
  return platform.trash.move(folder.fd(), parts->back(), whole);
}

}  // namespace zidaz
