#include "cleanup/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace zidaz {

namespace {

struct Listed {
  std::string name;
  unsigned char type;
};

unsigned char typeOf(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return DT_DIR;
  if (S_ISREG(status.st_mode)) return DT_REG;
  if (S_ISLNK(status.st_mode)) return DT_LNK;
  if (S_ISFIFO(status.st_mode)) return DT_FIFO;
  if (S_ISSOCK(status.st_mode)) return DT_SOCK;
  if (S_ISCHR(status.st_mode)) return DT_CHR;
  return DT_BLK;
}

// Lists the folder `fd` (taken over) and shows its entries; false when the visitor stopped the walk.
bool walkFolder(int fd, std::string& path, int depth, const std::function<TreeStep(const TreeEntry&)>& visit) {
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    ::close(fd);
    return true;
  }
  std::vector<Listed> entries;
  while (const dirent* entry = ::readdir(folder)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) continue;
    entries.push_back({name, entry->d_type});
  }
  std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  const int parent = ::dirfd(folder);
  const size_t base = path.size();
  bool going = true;
  for (Listed& entry : entries) {
    if (entry.type == DT_UNKNOWN) {
      struct stat status {};
      if (::fstatat(parent, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      entry.type = typeOf(status);
    }
    if (base == 0 || path[base - 1] != '/') path += '/';
    path += entry.name;
    const TreeStep step = visit({parent, entry.name.c_str(), path, depth, entry.type});
    if (step == TreeStep::stop) going = false;
    if (going && step == TreeStep::descend && entry.type == DT_DIR) {
      const int child = ::openat(parent, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) going = walkFolder(child, path, depth + 1, visit);
    }
    path.resize(base);
    if (!going) break;
  }
  ::closedir(folder);
  return going;
}

}  // namespace

bool walkTree(const std::string& root, const std::function<TreeStep(const TreeEntry&)>& visit) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string path = root;
  walkFolder(fd, path, 1, visit);
  return true;
}

}  // namespace zidaz
