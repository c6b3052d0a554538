// The duplicates finder in its worst case: `distinct` files of one length
// (5 MB) that differ only in their last byte, plus `pairs` pairs of equal
// files of that length. Compared pairwise, every keeper reads every other file
// of the group to its end; grouped by a digest of their contents first, each
// file is read once more and only equal files are compared byte for byte. Both
// must give the same items. Warm cache; the best of the grouped rounds, one
// pairwise run.
//
//   duplicates_bench [--distinct N] [--pairs N] [--rounds N]

#include "base/dispatch.h"
#include "base/temporary_folder.h"
#include "cleanup/finders.h"
#include "platform/standin/standin_platform.h"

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

constexpr size_t kLength = 5'000'000;

void writeFile(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) std::exit(1);
  ::close(fd);
}

}  // namespace
}  // namespace zidaz::bench

int main(int argc, char** argv) {
  using namespace zidaz;
  using namespace zidaz::bench;
  int distinct = 200, pairs = 20, rounds = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string argument = argv[i];
    if (argument == "--distinct") distinct = std::clamp(std::atoi(argv[i + 1]), 1, 250);
    else if (argument == "--pairs") pairs = std::clamp(std::atoi(argv[i + 1]), 0, 250);
    else if (argument == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  TemporaryFolder folder;
  const fs::path home = folder.path() / "home";
  ManualDispatcher dispatcher;
  StandInPlatform standIn(dispatcher.clock(), {.home = home, .description = JSON::object()});
  CleanupFinders finders(standIn.platform, dispatcher.clock());

  std::vector<DeepClean::WalkEntry> entries;
  std::string contents(kLength, 'd');
  for (int i = 0; i < distinct; ++i) {
    contents.back() = static_cast<char>(i);
    const fs::path path = home / "Documents/distinct" / ("file" + std::to_string(i));
    writeFile(path, contents);
    entries.push_back({path.string(), static_cast<int64_t>(kLength), 1'600'000'000.0 + i});
  }
  contents.back() = 'p';
  for (int i = 0; i < pairs; ++i) {
    contents[kLength - 2] = static_cast<char>(i);
    for (const char* copy : {"a", "b"}) {
      const fs::path path = home / "Documents/pairs" / (std::to_string(i) + copy);
      writeFile(path, contents);
      entries.push_back({path.string(), static_cast<int64_t>(kLength), 1'600'000'000.0 + i + (copy[0] == 'b')});
    }
  }
  std::printf("duplicates: %d files of %zu bytes differing in the last byte and %d equal pairs, one length; grouped best of %d\n",
              distinct, kLength, pairs, rounds);

  // The grouped runs warm the cache (round 0 is not counted); the pairwise one, far longer, runs once.
  auto timed = [&](CleanupFinders::Comparison comparison, std::vector<DeepClean::Item>& items, int times) {
    double best = 1e30;
    for (int round = 0; round <= times; ++round) {
      int64_t counter = 0;
      DeepClean::IdMaker ids = [&counter] { return DeepClean::newItemId(counter, 1); };
      const auto start = Steady::now();
      items = finders.findDuplicates(entries, {}, ids, CleanupFinders::kNoDeadline, comparison);
      const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
      if (round > 0 || times == 0) best = std::min(best, seconds);
    }
    return best;
  };
  std::vector<DeepClean::Item> grouped, pairwise;
  const double groupedSeconds = timed(CleanupFinders::Comparison::grouped, grouped, rounds);
  const double pairwiseSeconds = timed(CleanupFinders::Comparison::pairwise, pairwise, 0);

  bool same = grouped.size() == pairwise.size() && grouped.size() == static_cast<size_t>(pairs);
  for (size_t i = 0; same && i < grouped.size(); ++i)
    same = grouped[i].url == pairwise[i].url && grouped[i].keeper == pairwise[i].keeper;
  std::printf("  grouped %.3f s   pairwise %.3f s: grouped %.1fx faster; %zu items, %s\n", groupedSeconds,
              pairwiseSeconds, pairwiseSeconds / groupedSeconds, grouped.size(), same ? "the same" : "DIFFERENT");
  return same ? 0 : 1;
}
