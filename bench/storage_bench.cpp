// A whole storage scan side by side with GNU du on the same generated home:
// all fifteen places, Application Support holding protected folders, and
// `files` small files spread over them (plus one allocated 60 MB file per
// place, so that every place is listed and its size can be compared). The
// overview is timed from the scan's start to its end; du runs as the overview
// would run it per place (`du -kx -d 1 --exclude='*.photoslibrary'`, and
// `du -skx` per child of a place that holds protected folders), one run after
// another. Warm cache; the median of the rounds.
//
//   storage_bench [--files N] [--rounds N]

#include "base/dispatch.h"
#include "base/temporary_folder.h"
#include "cleanup/disk_access.h"
#include "cleanup/storage_scan.h"
#include "platform/standin/standin_platform.h"
#include "tool_output.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zidaz::bench {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

void writeFile(const fs::path& path, size_t bytes, bool allocate) {
  fs::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::exit(1);
  if (allocate) {
    if (::posix_fallocate(fd, 0, static_cast<off_t>(bytes)) != 0) std::exit(1);
  } else {
    std::string filler(bytes, 'z');
    if (::write(fd, filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) std::exit(1);
  }
  ::close(fd);
}

// The total of a place as du gives it: the line whose path is the place's, or the children summed.
long long duTotal(const StorageScan::Place& place, bool holdsProtected, const DiskAccess& access) {
  if (!holdsProtected) {
    std::string text = toolOutput({"/usr/bin/du", "-kx", "-d", "1", "--exclude=*.photoslibrary", place.path});
    size_t at = text.rfind("\t" + place.path + "\n");
    if (at == std::string::npos) return -1;
    size_t start = text.rfind('\n', at);
    return std::atoll(text.c_str() + (start == std::string::npos ? 0 : start + 1));
  }
  long long sum = 0;
  for (const auto& entry : fs::directory_iterator(place.path)) {
    if (access.isProtected(entry.path().string())) continue;  // the overview counts them 0
    sum += std::atoll(toolOutput({"/usr/bin/du", "-skx", entry.path().string()}).c_str());
  }
  return sum;
}

}  // namespace
}  // namespace zidaz::bench

int main(int argc, char** argv) {
  using namespace zidaz;
  using namespace zidaz::bench;
  int files = 100'000;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string argument = argv[i];
    if (argument == "--files") files = std::max(1, std::atoi(argv[i + 1]));
    else if (argument == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  if (::access("/usr/bin/du", X_OK) != 0) {
    std::printf("storage: GNU du is not installed at /usr/bin/du: skipped\n");
    return 0;
  }
  TemporaryFolder folder;
  const fs::path home = folder.path() / "home";
  const fs::path root = folder.path() / "mac";
  fs::create_directories(root / "Applications");
  ManualDispatcher dispatcher;
  StandInPlatform standIn(dispatcher.clock(), {.home = home, .description = JSON{{"paths", {{"root", root.string()}}}}});
  DiskAccess::saveCleanupFolders(standIn.platform.defaults, {"Desktop", "Documents", "Downloads", "Music"});
  DiskAccess access(standIn.platform, dispatcher.clock());
  for (const char* name : {"AddressBook", "CallHistoryDB", "Knowledge"})
    writeFile(home / "Library/Application Support" / name / "data", 20'000, false);
  std::vector<StorageScan::Place> places;
  {
    StorageScan probe(standIn.platform, dispatcher, [] { return std::optional<int>(0); });
    places = probe.places();
  }
  for (const auto& place : places) writeFile(fs::path(place.path) / "Big" / "blob", 60'000'000, true);
  for (int i = 0; i < files; ++i) {
    const auto& place = places[i % places.size()];
    writeFile(fs::path(place.path) / ("group" + std::to_string(i % 7)) / ("folder" + std::to_string(i % 97)) /
                  ("file" + std::to_string(i)),
              static_cast<size_t>(100 * (i % 10 + 1)), false);
  }
  std::printf("storage: a whole scan of %zu places, %d files, warm cache, median of %d rounds\n", places.size(), files,
              rounds);

  std::vector<double> scans, dus;
  JSON reply;
  std::map<std::string, long long> duKiB;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms the cache
    StorageScan storage(standIn.platform, dispatcher, [] { return std::optional<int>(0); });
    auto start = Steady::now();
    storage.state(true, false);
    dispatcher.runUntilIdle();  // the scan runs on this thread
    double scanned = std::chrono::duration<double>(Steady::now() - start).count();
    reply = storage.state(false, true);
    start = Steady::now();
    for (const auto& place : places) duKiB[place.id] = duTotal(place, access.holdsProtected(place.path), access);
    double dued = std::chrono::duration<double>(Steady::now() - start).count();
    if (round == 0) continue;
    scans.push_back(scanned);
    dus.push_back(dued);
  }
  std::sort(scans.begin(), scans.end());
  std::sort(dus.begin(), dus.end());
  double scan = scans[scans.size() / 2], du = dus[dus.size() / 2];
  int different = 0;
  for (const auto& item : reply["items"]) {
    long long kib = item["bytes"].get<long long>() / 1024;
    if (kib != duKiB[item["id"].get<std::string>()]) {
      ++different;
      std::printf("  %s: scan %lld KiB, du %lld KiB\n", item["id"].get<std::string>().c_str(), kib,
                  duKiB[item["id"].get<std::string>()]);
    }
  }
  std::printf("  scan %.3f s   du per place %.3f s: %.2fx faster; %zu places listed, sizes %s\n", scan, du, du / scan,
              reply["items"].size(), different == 0 ? "equal" : "DIFFERENT");
  return different == 0 && reply["items"].size() == places.size() ? 0 : 1;
}
