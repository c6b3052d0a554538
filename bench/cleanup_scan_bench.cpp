// The whole clean-up scan, all fourteen stages with the launch agents and the
// snapshot check, over a generated home of about 100,000 files: logs, app
// caches, application data with folders of removed apps, old downloads, 50
// code projects with node_modules (ten of them git repositories), equal pairs
// among the documents, big and old films, and 50 apps under the Mac's root.
// Each round times one scan on this thread and then `du -sk` of the same home;
// the first round meets the cache as the generation left it, the second a warm
// one. Peak memory is the resident high-water mark during a scan above the
// resident size before it (the idle process).
//
//   cleanup_scan_bench [--files N] [--rounds N]

#include "base/dispatch.h"
#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "cleanup/deep_clean.h"
#include "cleanup/finders.h"
#include "platform/standin/standin_platform.h"
#include "tool_output.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zidaz::bench {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

int written = 0;

void writeFile(const fs::path& path, size_t bytes, bool allocate = false) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::exit(1);
  if (allocate) {
    if (::posix_fallocate(fd, 0, static_cast<off_t>(bytes)) != 0) std::exit(1);
  } else {
    const std::string filler(bytes, 'z');
    if (::write(fd, filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) std::exit(1);
  }
  ::close(fd);
  ++written;
}

void setDate(const fs::path& path, double seconds) {
  const struct timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ::utimes(path.c_str(), times);
}

void writeApp(const fs::path& bundle, const std::string& identifier) {
  writeFile(bundle / "Contents/MacOS/app", 40'000);
  writeFileAtomically(bundle / "Contents/Info.plist",
                      R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>CFBundleIdentifier</key><string>)" +
                          identifier + "</string></dict></plist>");
  for (int i = 0; i < 10; ++i) writeFile(bundle / "Contents/Resources" / ("r" + std::to_string(i)), 3'000);
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(std::string(key) + ":")) return std::atol(line.c_str() + std::string(key).size() + 1);
  return -1;
}

}  // namespace
}  // namespace zidaz::bench

int main(int argc, char** argv) {
  using namespace zidaz;
  using namespace zidaz::bench;
  int files = 100'000;
  int rounds = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string argument = argv[i];
    if (argument == "--files") files = std::max(10'000, std::atoi(argv[i + 1]));
    else if (argument == "--rounds") rounds = std::max(2, std::atoi(argv[i + 1]));
  }
  if (::access("/usr/bin/du", X_OK) != 0 || ::access("/usr/bin/git", X_OK) != 0) {
    std::printf("cleanup scan: du or git is not installed in /usr/bin: skipped\n");
    return 0;
  }
  TemporaryFolder folder;
  const fs::path home = folder.path() / "home";
  const fs::path root = folder.path() / "mac";
  fs::create_directories(root / "Library/Developer/CommandLineTools");
  // The scan's clock is the manual one; the files' dates are set from its reading.
  ManualDispatcher dispatcher;
  const double now = dispatcher.clock().now();
  const double day = 86'400;

  // Old downloads need the date they were added, which only the description gives.
  JSON added = JSON::object();
  for (int i = 0; i < 300; ++i) {
    const std::string name = "Downloads/old" + std::to_string(i) + ".zip";
    writeFile(home / name, 1'500'000, true);
    added[name] = now - 60 * day;
  }
  const fs::path description = folder.path() / "mac.json";
  writeFileAtomically(description, JSON{{"paths", {{"root", root.string()}}}, {"files", {{"added", added}}}}.dump());

  for (int d = 0; d < 50; ++d)
    for (int i = 0; i < 100; ++i) writeFile(home / "Library/Logs" / ("app" + std::to_string(d)) / ("log" + std::to_string(i)), 2'000);
  for (int d = 0; d < 40; ++d)
    for (int i = 0; i < 250; ++i)
      writeFile(home / "Library/Caches" / ("org.app" + std::to_string(d) + ".App") / std::to_string(i / 50) / std::to_string(i), 4'000);
  for (int d = 0; d < 20; ++d)
    for (int i = 0; i < 100; ++i)
      writeFile(home / "Library/Application Support" / ("Data" + std::to_string(d)) / std::to_string(i), 1'000);
  for (int d = 0; d < 5; ++d)
    writeFile(home / "Library/Application Support" / ("org.gone" + std::to_string(d) + ".Tool/store"), 11'000'000, true);

  for (int p = 0; p < 50; ++p) {
    const fs::path project = home / "code" / ("project" + std::to_string(p));
    writeFile(project / "package.json", 200);
    for (int i = 0; i < 20; ++i) writeFile(project / "src" / ("file" + std::to_string(i) + ".js"), 2'000);
    for (int i = 0; i < 600; ++i)
      writeFile(project / "node_modules" / ("pkg" + std::to_string(i / 20)) / ("index" + std::to_string(i) + ".js"), 1'000);
    if (p % 2 == 0) writeFile(project / "node_modules/big/blob", 55'000'000, true);
    if (p % 5 == 0) {
      toolOutput({"/usr/bin/git", "init", "-q", project.string()});
      writeFileAtomically(project / ".gitignore", "node_modules/\n");
    }
  }
  for (int i = 0; i < 20; ++i)
    for (const char* copy : {"a", "b"})
      writeFile(home / "Documents/copies" / (std::to_string(i) + copy + ".mov"), 6'000'000 + 4'096 * i, true);
  writeFile(home / "Movies/big1.mov", 510'000'000, true);
  writeFile(home / "Movies/big2.mov", 520'000'000, true);
  // Two old films of different lengths, so that both are big files rather than one a copy of the other.
  for (int i = 0; i < 2; ++i) {
    const fs::path old = home / "Movies" / ("old" + std::to_string(i) + ".mov");
    writeFile(old, 150'000'000 + 4'096 * i, true);
    setDate(old, now - 800 * day);
  }
  for (int a = 0; a < 50; ++a)
    writeApp(root / "Applications" / ("App" + std::to_string(a) + ".app"), "org.app" + std::to_string(a) + ".App");
  // The rest are small documents and desktop files.
  for (int i = 0; written < files; ++i)
    writeFile(home / (i % 4 == 0 ? "Desktop" : "Documents") / ("folder" + std::to_string(i % 400)) / ("note" + std::to_string(i)), 500);

  StandInPlatform standIn(dispatcher.clock(), {.home = home, .descriptionFile = description});
  DiskAccess::saveCleanupFolders(standIn.platform.defaults, {"Desktop", "Documents", "Downloads", "Music"});
  CleanupFinders finders(standIn.platform, dispatcher.clock());
  DeepClean engine(standIn.platform, dispatcher, nullptr, finders.stages(nullptr));
  std::printf("cleanup scan: all stages over a home of %d files (and 50 apps under the root), beside du -sk of the home\n",
              written);

  bool ok = true;
  for (int round = 1; round <= rounds; ++round) {
    // The high-water mark starts again from the resident size now.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long idle = statusKiB("VmRSS");
    auto start = Steady::now();
    engine.state(true);
    dispatcher.runUntilIdle();  // the scan runs on this thread
    const double scan = std::chrono::duration<double>(Steady::now() - start).count();
    const long peak = statusKiB("VmHWM");
    start = Steady::now();
    const std::string du = toolOutput({"/usr/bin/du", "-sk", home.string()});
    const double duSeconds = std::chrono::duration<double>(Steady::now() - start).count();
    const JSON report = engine.state(false);
    size_t items = 0;
    std::string counts;
    for (const JSON& group : report["groups"]) {
      items += group["items"].size();
      counts += " " + group["id"].get<std::string>() + ":" + std::to_string(group["items"].size());
    }
    std::printf("  run %d: scan %.3f s   du -sk %.3f s (%s KiB): scan/du %.2fx; peak %.1f MB above the idle %.1f MB; %zu items:%s\n",
                round, scan, duSeconds, du.substr(0, du.find('\t')).c_str(), scan / duSeconds,
                static_cast<double>(peak - idle) / 1024, static_cast<double>(idle) / 1024, items, counts.c_str());
    std::fflush(stdout);
    // logs, caches, downloads, projects, duplicates, large, orphans and apps.
    ok = ok && report["scanning"] == false && report["groups"].size() == 8;
  }
  return ok ? 0 : 1;
}
