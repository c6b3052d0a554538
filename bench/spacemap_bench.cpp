// Folder sizes side by side: the agent's in-process walk, `du -sk` and gdu on
// the same generated tree in a temporary folder, with a warm cache. Each tool
// runs in a child process of its own, so that its wall time, processor time
// (user and system) and peak memory are measured the same way; the runs
// alternate between the tools, round after round, and each tool's median is
// shown. Then the space map of one folder with many entries: the time to its
// whole answer against `du -ak -d 1` of the same folder, and the time of a
// stored answer's reply.
//
//   spacemap_bench [--full] [--rounds N]
//
// The default tree (20,000 files in 200 folders) keeps `make bench` quick;
// --full builds 200,000 files in 2,000 folders (about 1 GB) and a space-map
// folder of 50,000 entries. Without gdu its column is left out with one line.

#include "base/dispatch.h"
#include "base/temporary_folder.h"
#include "cleanup/folder_walk.h"
#include "cleanup/space_map.h"
#include "http/http_message.h"
#include "platform/standin/standin_platform.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zidaz::bench {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr const char* kGdu = "/usr/bin/gdu";

struct Options {
  int files = 20'000;
  int folders = 200;
  int mapEntries = 5'000;
  int rounds = 3;
};

// One run of one tool in a child process.
struct Run {
  double wall = 0;     // seconds
  double cpu = 0;      // user + system seconds
  long peakKiB = 0;    // maximum resident set
  std::string output;  // what the child wrote to its standard output
};

double seconds(const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; }

// Runs `child` in a forked process whose standard output is collected; the child's own figures from wait4.
Run inChild(const std::function<void()>& child) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) std::exit(1);
  // What this process has printed but not yet written must not be written again by the child.
  std::fflush(stdout);
  auto start = Steady::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    child();
    std::fflush(stdout);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  Run run;
  char chunk[4096];
  for (ssize_t got; (got = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) run.output.append(chunk, got);
  ::close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.wall = std::chrono::duration<double>(Steady::now() - start).count();
  run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.peakKiB = usage.ru_maxrss;
  return run;
}

// A program run with its standard error silenced.
std::function<void()> program(std::vector<std::string> arguments) {
  return [arguments] {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int nothing = ::open("/dev/null", O_WRONLY);
    ::dup2(nothing, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  };
}

void writeFile(const fs::path& path, size_t bytes) {
  static const std::string filler(64 * 1024, 'z');
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::exit(1);
  for (size_t left = bytes; left > 0;) {
    ssize_t wrote = ::write(fd, filler.data(), std::min(left, filler.size()));
    if (wrote <= 0) break;
    left -= static_cast<size_t>(wrote);
  }
  ::close(fd);
}

// `files` files of 1,000 to 10,000 bytes (about 5 KB on average), spread over `folders` folders two levels deep.
void makeTree(const fs::path& root, int files, int folders) {
  for (int f = 0; f < folders; ++f) fs::create_directories(root / ("group" + std::to_string(f % 20)) / ("folder" + std::to_string(f)));
  for (int i = 0; i < files; ++i) {
    int f = i % folders;
    writeFile(root / ("group" + std::to_string(f % 20)) / ("folder" + std::to_string(f)) / ("file" + std::to_string(i)),
              static_cast<size_t>(1000 * (i % 10 + 1)));
  }
}

Run median(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wall < b.wall; });
  return runs[runs.size() / 2];
}

long long firstNumber(const std::string& text) { return std::atoll(text.c_str()); }

void printRun(const char* tool, const Run& run) {
  std::printf("  %-8s wall %7.3f s   cpu %7.3f s   peak memory %8.1f MB\n", tool, run.wall, run.cpu, run.peakKiB / 1024.0);
}

int folderSizes(const Options& options, const fs::path& root, bool haveGdu) {
  std::printf("folder sizes: %d files in %d folders, warm cache, median of %d rounds\n", options.files, options.folders,
              options.rounds);
  makeTree(root, options.files, options.folders);
  const std::string tree = root.string();
  inChild(program({"/usr/bin/du", "-sk", tree}));  // warms the cache
  SystemClock clock;
  auto walk = [&] {
    auto bytes = FolderWalk(clock, clock.monotonic() + 600).measure(root);
    std::printf("%lld\n", bytes ? static_cast<long long>(*bytes / 1024) : -1LL);
  };
  std::vector<Run> walks, dus, gdus;
  for (int round = 0; round < options.rounds; ++round) {
    walks.push_back(inChild(walk));
    dus.push_back(inChild(program({"/usr/bin/du", "-sk", tree})));
    if (haveGdu) gdus.push_back(inChild(program({kGdu, "-n", "-p", "-s", tree})));
  }
  Run walked = median(walks), du = median(dus);
  printRun("walk", walked);
  printRun("du -sk", du);
  long long walkKiB = firstNumber(walked.output), duKiB = firstNumber(du.output);
  std::printf("  totals: walk %lld KiB, du %lld KiB: %s\n", walkKiB, duKiB, walkKiB == duKiB ? "equal" : "DIFFERENT");
  std::printf("  walk vs du -sk: %.2fx faster (wall)\n", du.wall / walked.wall);
  if (haveGdu) {
    Run gdu = median(gdus);
    printRun("gdu", gdu);
    std::printf("  walk vs gdu: %.2fx faster (wall), %.2fx the processor time, %.3f of its peak memory\n",
                gdu.wall / walked.wall, walked.cpu / gdu.cpu, double(walked.peakKiB) / gdu.peakKiB);
  }
  return walkKiB == duKiB ? 0 : 1;
}

int spaceMap(const Options& options, const fs::path& home) {
  std::printf("space map: one folder of %d entries\n", options.mapEntries);
  const fs::path folder = home / "Many";
  fs::create_directories(folder);
  for (int i = 0; i < options.mapEntries; ++i) writeFile(folder / ("entry" + std::to_string(i)), static_cast<size_t>(100 * (i % 50 + 1)));
  inChild(program({"/usr/bin/du", "-ak", "-d", "1", folder.string()}));  // warms the cache

  ManualDispatcher dispatcher;
  StandInPlatform standIn(dispatcher.clock(), {.home = home, .description = JSON::object()});
  std::vector<double> answers;
  std::vector<Run> dus;
  JSON answer;
  for (int round = 0; round < options.rounds; ++round) {
    SpaceMap map(standIn.platform, dispatcher);
    auto start = Steady::now();
    map.answer("~/Many");
    dispatcher.runUntilIdle();  // the measurement runs on this thread
    answer = map.answer("~/Many").value_or(JSON());
    answers.push_back(std::chrono::duration<double>(Steady::now() - start).count());
    dus.push_back(inChild(program({"/usr/bin/du", "-ak", "-d", "1", folder.string()})));
    if (round + 1 == options.rounds) {
      // A stored answer's reply: the answer and its body, as the route sends it.
      constexpr int kReplies = 200;
      auto replies = Steady::now();
      size_t bodyBytes = 0;
      for (int i = 0; i < kReplies; ++i)
        bodyBytes += HTTPResponse::json(200, {{"ok", true}, {"map", *map.answer("~/Many")}}).body.size();
      double each = std::chrono::duration<double>(Steady::now() - replies).count() / kReplies;
      std::printf("  stored answer's reply: %.3f ms (%zu bytes)\n", each * 1000, bodyBytes / kReplies);
    }
  }
  std::sort(answers.begin(), answers.end());
  double whole = answers[answers.size() / 2];
  Run du = median(dus);
  std::printf("  whole answer %.3f s   du -ak -d 1 %.3f s: %.2fx du's time (%zu children shown, %lld bytes)\n", whole,
              du.wall, whole / du.wall, answer["children"].size(), answer.value("bytes", 0LL));
  return answer["children"].size() == 41 ? 0 : 1;
}

}  // namespace
}  // namespace zidaz::bench

int main(int argc, char** argv) {
  using namespace zidaz::bench;
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--full") {
      options.files = 200'000;
      options.folders = 2'000;
      options.mapEntries = 50'000;
    } else if (argument == "--rounds" && i + 1 < argc) {
      options.rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: spacemap_bench [--full] [--rounds N]\n");
      return 2;
    }
  }
  bool haveGdu = ::access(kGdu, X_OK) == 0;
  if (!haveGdu) std::printf("gdu is not installed (Debian package \"gdu\"): its column is left out\n");
  zidaz::TemporaryFolder folder;
  if (folder.path().empty()) return 1;
  int failed = folderSizes(options, folder.path() / "tree", haveGdu);
  failed |= spaceMap(options, folder.path() / "home");
  return failed;
}
