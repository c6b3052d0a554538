// The clean-up scan's caches stage side by side with GNU du on the same
// generated home: 500 folders in ~/Library/Caches (a few of them Apple's, hidden
// or a developer tool's, which the stage leaves out) and 50 apps built on a web
// engine in ~/Library/Application Support, each with four cache folders beside
// its Preferences, every fifth app's above the floor of an item. The stage is
// timed as the scan runs it: the app caches, the web-cache search and each
// group's folders measured. du runs as each folder would be measured with it,
// `du -skx` of each in turn, after the same listing and search. Both must give
// the same sizes. Warm cache; the median of the rounds.
//
//   caches_bench [--files N] [--rounds N]   (N files in each cache folder)

#include "base/dispatch.h"
#include "base/temporary_folder.h"
#include "cleanup/deep_clean.h"
#include "cleanup/disk_access.h"
#include "cleanup/finders.h"
#include "cleanup/web_caches.h"
#include "platform/standin/standin_platform.h"
#include "tool_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zidaz::bench {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

void writeFile(const fs::path& path, size_t bytes) {
  fs::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::exit(1);
  std::string filler(bytes, 'z');
  if (::write(fd, filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) std::exit(1);
  ::close(fd);
}

// What `du -skx <path>` prints, in bytes.
long long duBytes(const std::string& path) { return std::atoll(toolOutput({"/usr/bin/du", "-skx", path}).c_str()) * 1024; }

// A file that takes `bytes` on the disk without writing them.
void allocateFile(const fs::path& path, off_t bytes) {
  fs::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::posix_fallocate(fd, 0, bytes) != 0) std::exit(1);
  ::close(fd);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace
}  // namespace zidaz::bench

int main(int argc, char** argv) {
  using namespace zidaz;
  using namespace zidaz::bench;
  int files = 20;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string argument = argv[i];
    if (argument == "--files") files = std::max(1, std::atoi(argv[i + 1]));
    else if (argument == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  if (::access("/usr/bin/du", X_OK) != 0) {
    std::printf("caches: GNU du is not installed at /usr/bin/du: skipped\n");
    return 0;
  }
  TemporaryFolder folder;
  const fs::path home = folder.path();
  ManualDispatcher dispatcher;
  StandInPlatform standIn(dispatcher.clock(), {.home = home, .description = JSON::object()});
  const fs::path caches = home / "Library/Caches";
  for (int i = 0; i < 500; ++i) {
    std::string name = i % 50 == 0 ? "com.apple.app" + std::to_string(i)
                       : i % 50 == 1 ? ".hidden" + std::to_string(i)
                                     : "org.sample.app" + std::to_string(i);
    for (int f = 0; f < files; ++f)
      writeFile(caches / name / ("part" + std::to_string(f % 4)) / ("blob" + std::to_string(f)),
                static_cast<size_t>(1000 * (f % 8 + 1)));
  }
  writeFile(caches / "Homebrew/downloads/bottle", 100'000);
  const fs::path support = home / "Library/Application Support";
  const char* cacheFolders[] = {"Cache", "Code Cache", "GPUCache", "Service Worker/CacheStorage"};
  for (int app = 0; app < 50; ++app) {
    const fs::path data = support / ("WebApp" + std::to_string(app)) / "Default";
    writeFile(data / "Preferences", 2000);
    writeFile(data / "Local Storage/leveldb/000003.log", 4000);
    for (const char* cache : cacheFolders)
      for (int f = 0; f < files * 10; ++f)
        writeFile(data / cache / ("f_" + std::to_string(f)), static_cast<size_t>(1000 + 97 * (f % 13)));
    // Every fifth app's caches are above the floor and become items.
    if (app % 5 == 0) allocateFile(data / "Cache/data_1", 25'000'000);
  }
  std::printf("caches: the caches stage over 500 folders in ~/Library/Caches and 50 web-cache apps (%d files per cache "
              "folder, %d per web cache), warm cache, median of %d rounds\n",
              files, files * 10, rounds);

  DiskAccess access(standIn.platform, dispatcher.clock());
  CleanupFinders finders(standIn.platform, dispatcher.clock());
  DeepClean engine(standIn.platform, dispatcher, nullptr);
  int64_t counter = 0;
  DeepClean::IdMaker ids = [&counter] { return DeepClean::newItemId(counter, 1); };

  std::vector<double> stages, dus;
  bool same = true;
  size_t webItems = 0;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms the cache
    auto start = Steady::now();
    std::vector<DeepClean::Item> items = finders.findAppCaches(ids);
    std::vector<DeepClean::WebCacheGroup> groups = WebCaches::find(home.string(), access);
    for (auto& item : engine.bigFolderItems(groups, ids)) items.push_back(std::move(item));
    const double staged = std::chrono::duration<double>(Steady::now() - start).count();

    // The same stage with each folder measured by du in turn.
    start = Steady::now();
    long long appCaches = 0;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(caches)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
      if (!name.starts_with("com.apple.") && !name.starts_with(".") && name != "Homebrew")
        appCaches += duBytes((caches / name).string());
    std::vector<long long> groupSums;
    for (const auto& group : WebCaches::find(home.string(), access)) {
      long long sum = 0;
      for (const auto& path : group.folders) sum += duBytes(path);
      if (sum > DeepClean::kWebCacheAbove) groupSums.push_back(sum);
    }
    const double dued = std::chrono::duration<double>(Steady::now() - start).count();
    if (round == 0) continue;
    stages.push_back(staged);
    dus.push_back(dued);

    // The sizes must agree: the app-caches item, and the web-cache items as a set of sums.
    if (items.empty() || items.front().name != "App caches" || items.front().bytes != appCaches) same = false;
    std::vector<long long> ours;
    for (size_t i = 1; i < items.size(); ++i) ours.push_back(items[i].bytes);
    std::sort(ours.begin(), ours.end());
    std::sort(groupSums.begin(), groupSums.end());
    if (ours != groupSums) same = false;
    webItems = ours.size();
  }
  const double stage = median(stages), du = median(dus);
  std::printf("caches: stage %.1f ms, du -skx per folder %.1f ms: %.1fx faster; %zu web-cache items; sizes %s\n",
              stage * 1000, du * 1000, du / stage, webItems, same ? "the same" : "DIFFER");
  return same ? 0 : 1;
}
