// What the agent keeps after a burst: its own executable runs as a child with
// a home folder of its own, so that the figures are the agent's alone and none
// of the client's. First the idle agent's resident memory and CPU use, then a
// burst of connections (each a ping with "Connection: close") from client
// threads as fast as the agent answers, then, with the clients gone, the
// agent's resident memory and CPU use every few seconds for a minute. The last
// line holds the figures at the end of that minute against the targets:
// resident under 20 MB (10^6 bytes), CPU under 0.1 % of one core.
//
//   burst_test [--connections N] [--clients N] [--after S] [--interval S] [--agent PATH] [--check]
//
// Exits 1 when the agent does not start or the burst fails, and, with --check,
// when a target is missed. The agent never outlives the test.

#include "base/json.h"
#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "child_process.h"
#include "loopback_agent.h"
#include "loopback_client.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zidaz::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRequest = "GET /v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
constexpr double kExchangeTimeLimit = 5;
constexpr double kResidentTarget = 20e6;    // bytes
constexpr double kCPUTarget = 0.1;          // percent of one core
constexpr long kFailuresThatEndTheBurst = 1000;

struct Options {
  long connections = 100'000;
  int clients = 16;
  double idle = 5;       // seconds of the idle reading, after as long again for the agent to settle
  double after = 60;     // seconds of readings after the burst
  double interval = 5;   // between two readings
  std::string agent = ZIDAZ_AGENT_EXECUTABLE;
  bool check = false;
};

Clock::duration seconds(double value) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

// The whole file, or nothing when it cannot be read.
std::string textOf(const std::filesystem::path& path) { return readFile(path).value_or(""); }

// The resident memory of a process in bytes, from /proc/<pid>/statm; 0 when it cannot be read.
double residentBytes(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  long totalPages = 0;
  long residentPages = 0;
  if (!(statm >> totalPages >> residentPages)) return 0;
  return static_cast<double>(residentPages) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// The CPU time (user and system) of a whole process in seconds, from
// /proc/<pid>/stat: it counts the threads that have ended too, in clock ticks.
double cpuSecondsOfProcess(pid_t pid) {
  const std::string stat = textOf("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may hold spaces; the fields after it start with the third.
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(end + 1));
  std::string field;
  double ticks = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number)
    if (number == 14 || number == 15) ticks += std::atof(field.c_str());  // utime, stime
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The CPU time that a process's threads spend, to the nanosecond, from each
// thread's /proc/<pid>/task/<tid>/schedstat. A clock tick (10 ms) is 0.2 % of
// a core over five seconds, too coarse for a target of 0.1 %, so the readings
// after the burst come from here. A thread that ends between two readings
// loses what it spent since the first; the agent's threads live as long as it.
class ThreadTimes {
 public:
  explicit ThreadTimes(pid_t pid) : pid_(pid) {}

  // Seconds spent since the last call (since the start of each thread on the first).
  double spentSinceLast() {
    std::map<std::string, long long> now;
    std::error_code ignored;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    for (auto it = std::filesystem::directory_iterator(tasks, ignored); it != std::filesystem::directory_iterator();
         it.increment(ignored)) {
      std::ifstream schedstat(it->path() / "schedstat");
      long long nanoseconds = 0;
      if (schedstat >> nanoseconds) now[it->path().filename().string()] = nanoseconds;
    }
    long long spent = 0;
    for (const auto& [thread, nanoseconds] : now) {
      auto before = last_.find(thread);
      spent += nanoseconds - (before == last_.end() ? 0 : before->second);
    }
    last_ = std::move(now);
    return static_cast<double>(spent) / 1e9;
  }

 private:
  pid_t pid_;
  std::map<std::string, long long> last_;
};

long countEntries(const std::filesystem::path& folder) {
  long count = 0;
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator();
       it.increment(ignored))
    ++count;
  return count;
}

// The agent's executable with a home folder of its own, listening on a port
// chosen for it; ready() once it answers the ping there.
class ChildAgent {
 public:
  ChildAgent(const std::string& executable, const std::filesystem::path& home) : log_(home / "agent.log") {
    // The support folder is Platform::supportFolder() of this home.
    const auto support = home / "Library/Application Support/YornZidaz";
    for (int attempt = 0; attempt < 5; ++attempt) {
      const uint16_t port = freePort();
      if (port == 0) break;
      writeBenchConfig(support, port);
      // The built-in stand-in Mac, and no journal file: the test sees only what the agent itself does.
      child_ = std::make_unique<ChildProcess>(
          std::vector<std::string>{executable}, log_,
          std::map<std::string, std::optional<std::string>>{
              {"HOME", home.string()}, {"YORNZIDAZ_MAC", std::nullopt}, {"YORNZIDAZ_JOURNAL", std::nullopt}});
      if (awaitPing(port)) {
        port_ = port;
        return;
      }
      child_->stop();
      // Another program took the port between the choice and the agent's bind: a new port.
      if (textOf(log_).find("Could not listen") == std::string::npos) break;
    }
  }

  bool ready() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  bool running() { return child_ && child_->running(); }
  std::string log() const { return textOf(log_); }

 private:
  bool awaitPing(uint16_t port) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string reply;
    while (Clock::now() < deadline && child_->running()) {
      if (exchange(port, kRequest, reply, 1) == 200) {
        auto body = parseJSON(replyBody(reply));
        if (body && body->value("zidaz", "") == "YornZidaz" && body->value("port", 0) == port) return true;
      }
      if (textOf(log_).find("Could not listen") != std::string::npos) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::filesystem::path log_;
  std::unique_ptr<ChildProcess> child_;
  uint16_t port_ = 0;
};

struct BurstFigures {
  long answered = 0;
  long failed = 0;
  double seconds = 0;
  double peakResident = 0;
};

// `connections` pings from `clients` threads, each one exchange after another;
// the agent's resident memory is sampled meanwhile for its peak.
BurstFigures burst(ChildAgent& agent, const Options& options) {
  std::atomic<long> next{0};
  std::atomic<long> answered{0};
  std::atomic<long> failed{0};
  std::atomic<bool> done{false};
  BurstFigures figures;
  std::thread sampler([&] {
    while (!done) {
      figures.peakResident = std::max(figures.peakResident, residentBytes(agent.pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < options.clients; ++i)
    clients.emplace_back([&] {
      std::string reply;
      while (next.fetch_add(1) < options.connections && failed < kFailuresThatEndTheBurst) {
        if (exchange(agent.port(), kRequest, reply, kExchangeTimeLimit) == 200) ++answered;
        else ++failed;
      }
    });
  for (auto& client : clients) client.join();
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  sampler.join();
  figures.answered = answered;
  figures.failed = failed;
  return figures;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--check") {
      options.check = true;
      continue;
    }
    if (i + 1 == argc) {
      std::fprintf(stderr, "%s needs a value\n", argv[i]);
      std::exit(2);
    }
    const std::string value = argv[++i];
    if (name == "--connections") options.connections = std::atol(value.c_str());
    else if (name == "--clients") options.clients = std::atoi(value.c_str());
    else if (name == "--after") options.after = std::atof(value.c_str());
    else if (name == "--interval") options.interval = std::atof(value.c_str());
    else if (name == "--agent") options.agent = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i - 1]);
      std::exit(2);
    }
  }
  // Bounded whatever is asked.
  options.connections = std::clamp(options.connections, 1L, 1'000'000L);
  options.clients = std::clamp(options.clients, 1, 256);
  options.interval = std::clamp(options.interval, 0.5, 60.0);
  options.after = std::clamp(options.after, options.interval, 600.0);
  return options;
}

int run(const Options& options) {
  TemporaryFolder home;
  if (home.path().empty()) {
    std::fprintf(stderr, "no temporary home folder\n");
    return 1;
  }
  ChildAgent agent(options.agent, home.path());
  if (!agent.ready()) {
    std::fprintf(stderr, "the agent (%s) did not answer the ping; its output:\n%s\n", options.agent.c_str(),
                 agent.log().c_str());
    return 1;
  }
  const pid_t pid = agent.pid();
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::printf("burst test of %s (pid %d) on port %u\n", options.agent.c_str(), pid, agent.port());
  std::printf("  %-10s %12s %23s %12s %8s\n", "", "resident MB", "CPU % of a core", "descriptors", "threads");
  auto row = [&](const char* when, double resident, double cpu, double over) {
    std::printf("  %-10s %12.1f %14.3f (%4.1f s) %12ld %8ld\n", when, resident / 1e6, cpu, over, countEntries(fds),
                countEntries(tasks));
  };

  // The agent's start-up work is done before the idle reading starts.
  std::this_thread::sleep_for(seconds(options.idle));
  ThreadTimes times(pid);
  times.spentSinceLast();
  std::this_thread::sleep_for(seconds(options.idle));
  row("idle", residentBytes(pid), 100 * times.spentSinceLast() / options.idle, options.idle);

  const double cpuBefore = cpuSecondsOfProcess(pid);
  const BurstFigures figures = burst(agent, options);
  const double burstCPU = cpuSecondsOfProcess(pid) - cpuBefore;
  times.spentSinceLast();
  const auto burstEnd = Clock::now();
  const double cpuAtBurstEnd = cpuSecondsOfProcess(pid);
  std::printf("  %-10s %12.1f   peak; %ld connections in %.1f s (%.0f a second), %ld failed\n", "burst",
              figures.peakResident / 1e6, figures.answered + figures.failed, figures.seconds,
              static_cast<double>(figures.answered) / figures.seconds, figures.failed);
  std::printf("  %-10s %12s   the agent: %.1f %% of a core, %.1f us of CPU a connection\n", "", "",
              100 * burstCPU / figures.seconds, 1e6 * burstCPU / static_cast<double>(std::max(1L, figures.answered)));
  if (figures.failed >= kFailuresThatEndTheBurst || !agent.running()) {
    std::fprintf(stderr, "the burst failed; the agent's output:\n%s\n", agent.log().c_str());
    return 1;
  }

  // The client threads have ended: what the agent spends now is its own.
  double lastResident = 0;
  double lastCPU = 0;
  const int readings = static_cast<int>(options.after / options.interval + 0.5);
  for (int k = 1; k <= readings; ++k) {
    std::this_thread::sleep_until(burstEnd + seconds(k * options.interval));
    lastCPU = 100 * times.spentSinceLast() / options.interval;
    lastResident = residentBytes(pid);
    const std::string when = "+" + std::to_string(static_cast<int>(k * options.interval + 0.5)) + " s";
    row(when.c_str(), lastResident, lastCPU, options.interval);
  }
  const double window = std::chrono::duration<double>(Clock::now() - burstEnd).count();
  const double windowCPU = 100 * (cpuSecondsOfProcess(pid) - cpuAtBurstEnd) / window;
  std::printf("  over the %.0f s after the burst: %.3f %% of a core (from /proc/%d/stat, in clock ticks)\n", window,
              windowCPU, pid);

  const bool residentMet = lastResident < kResidentTarget;
  const bool cpuMet = lastCPU < kCPUTarget;
  std::printf("targets %.0f s after the burst: resident %.1f MB (under %.0f MB: %s), CPU %.3f %% of a core over the "
              "last %.0f s (under %.1f %%: %s)\n",
              options.after, lastResident / 1e6, kResidentTarget / 1e6, residentMet ? "met" : "missed", lastCPU,
              options.interval, kCPUTarget, cpuMet ? "met" : "missed");
  return options.check && !(residentMet && cpuMet) ? 1 : 0;
}

}  // namespace
}  // namespace zidaz::bench

int main(int argc, char** argv) { return zidaz::bench::run(zidaz::bench::parse(argc, argv)); }
