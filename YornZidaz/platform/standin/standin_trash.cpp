#include "platform/standin/standin_trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zidaz {

namespace {

constexpr char kNotMoved[] = "The Mac could not move that to the Trash.";

// The n-th name for `name` in the Trash: "a.txt", "a 2.txt", "a 3.txt"; a leading dot is no extension.
std::string candidate(const std::string& name, int n) {
  if (n == 1) return name;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + " " + std::to_string(n);
  return name.substr(0, dot) + " " + std::to_string(n) + name.substr(dot);
}

}  // namespace

bool StandInTrash::refuses(const std::filesystem::path& relative) const {
  JSON refused = mac_.section(kSection).value("refuse", JSON::array());
  if (!refused.is_array()) return false;
  for (const auto& entry : refused)
    if (entry.is_string() && std::filesystem::path(entry.get<std::string>()).lexically_normal() == relative)
      return true;
  return false;
}

Result<std::string> StandInTrash::rename(int parentFD, const std::string& name) const {
  int home = ::open(home_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home < 0) return Failure(kNotMoved);
  if (::mkdirat(home, ".Trash", 0700) != 0 && errno != EEXIST) {
    ::close(home);
    return Failure(kNotMoved);
  }
  // A Trash that has become a link is not used: it could lead anywhere.
  int trash = ::openat(home, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(home);
  if (trash < 0) return Failure(kNotMoved);
  struct stat entry {}, folder {};
  if (::fstatat(parentFD, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(trash, &folder) != 0 ||
      entry.st_dev != folder.st_dev) {
    ::close(trash);
    return Failure(kNotMoved);
  }
  for (int n = 1; n < 10000; ++n) {
    std::string as = candidate(name, n);
    // RENAME_NOREPLACE: what the Trash holds is never replaced, not even by a name taken meanwhile.
    if (::renameat2(parentFD, name.c_str(), trash, as.c_str(), RENAME_NOREPLACE) == 0) {
      ::close(trash);
      return Result<std::string>::success(as);
    }
    if (errno != EEXIST) break;
  }
  ::close(trash);
  return Failure(kNotMoved);
}

Result<std::string> StandInTrash::move(int parentFD, const std::string& name, const std::filesystem::path& path) {
  std::filesystem::path relative = path.lexically_relative(home_);
  bool outside = relative.empty() || *relative.begin() == "..";
  std::filesystem::path shown = outside ? path : relative;
  JSON details{{"path", shown.string()}};
  Result<std::string> moved = !outside && refuses(relative) ? Result<std::string>(Failure(kNotMoved))
                                                            : rename(parentFD, name);
  if (!moved) details["refused"] = true;
  else if (moved.value() != name) details["as"] = moved.value();
  journal_.record("trash", "move", std::move(details));
  return moved;
}

}  // namespace zidaz
