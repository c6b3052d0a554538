// Side by side on loopback: the agent's HTTP server and nginx with one worker,
// the yardstick for its speed, answering the same GET "/v1/ping" with the same
// body. The agent runs in this process (LoopbackAgent, on an ephemeral port);
// nginx runs as a child with a configuration of its own in a temporary folder,
// and never outlives this program. One client serves both: each connection
// makes one request ("Connection: close") and reads the reply to its end, and
// 1 or 16 of them run at once for a fixed time. The runs alternate between the
// two servers, round after round, so that the machine's noise falls on both.
// When wrk is installed, it runs against both as well.
//
//   peer_bench [--seconds S] [--rounds N]
//
// Without nginx the program says so in one line and exits successfully.

#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "child_process.h"
#include "loopback_agent.h"
#include "loopback_client.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zidaz::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kWrk = "/usr/bin/wrk";
constexpr std::string_view kRequest = "GET /v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
// Every step of an exchange that waits longer than this fails it.
constexpr double kExchangeTimeLimit = 5;

struct Options {
  double seconds = 3;             // of one run
  int rounds = 3;                 // each round runs both servers at every number of connections
  long maxRequests = 2'000'000;   // of one run, whatever its time
};

// What one run measured; latencies in microseconds, of the answered requests.
struct RunFigures {
  long answered = 0;
  long failed = 0;
  double seconds = 0;
  std::vector<double> latencies;

  double perSecond() const { return seconds > 0 ? static_cast<double>(answered) / seconds : 0; }
  double mean() const {
    return latencies.empty() ? 0 : std::accumulate(latencies.begin(), latencies.end(), 0.0) / latencies.size();
  }
  // Of sorted latencies.
  double percentile(double p) const {
    if (latencies.empty()) return 0;
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * static_cast<double>(latencies.size())))];
  }

  // Keeps the latencies sorted.
  void add(RunFigures other) {
    answered += other.answered;
    failed += other.failed;
    seconds += other.seconds;
    latencies.insert(latencies.end(), other.latencies.begin(), other.latencies.end());
    std::sort(latencies.begin(), latencies.end());
  }
};

// `connections` clients at once, each one exchange after another until the
// run's time is up or its request budget is spent.
RunFigures measure(uint16_t port, int connections, const Options& options) {
  std::atomic<long> budget{options.maxRequests};
  std::vector<RunFigures> perClient(static_cast<size_t>(connections));
  std::latch begin(connections + 1);
  Clock::time_point deadline;  // written before the latch opens, read after
  std::vector<std::thread> clients;
  for (auto& figures : perClient) {
    clients.emplace_back([&, &figures = figures] {
      std::string reply;
      reply.reserve(4096);
      figures.latencies.reserve(1 << 16);
      begin.arrive_and_wait();
      while (Clock::now() < deadline && budget.fetch_sub(1) > 0) {
        const auto start = Clock::now();
        const int status = exchange(port, kRequest, reply, kExchangeTimeLimit);
        const std::chrono::duration<double, std::micro> took = Clock::now() - start;
        if (status == 200) {
          ++figures.answered;
          figures.latencies.push_back(took.count());
        } else {
          ++figures.failed;
        }
      }
    });
  }
  const auto start = Clock::now();
  deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  begin.arrive_and_wait();
  for (auto& client : clients) client.join();
  RunFigures total;
  for (auto& figures : perClient) total.add(std::move(figures));
  total.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return total;
}

// The text between single quotes in nginx's configuration: a backslash escapes
// a quote and itself.
std::string nginxQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// The whole file, or nothing when it cannot be read.
std::string textOf(const std::filesystem::path& path) { return readFile(path).value_or(""); }

// nginx with one worker in one process, in the foreground, in its own folder:
// configuration, pid file, error log and temporary folders all in `folder`.
// It answers GET "/v1/ping" on 127.0.0.1 with `body` as application/json.
class Nginx {
 public:
  Nginx(const std::filesystem::path& folder, const std::string& body) {
    if (body.find('$') != std::string::npos) {
      // The text of `return` may name variables, and nginx has no escape for the sign.
      error_ = "the ping body holds a '$', which nginx would read as a variable";
      return;
    }
    // The port is chosen just before nginx binds it, so another program may
    // take it in between: then a new port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
      const uint16_t port = freePort();
      if (port == 0) {
        error_ = "no free port";
        return;
      }
      const auto conf = folder / "nginx.conf";
      const auto log = folder / "error.log";
      std::filesystem::remove(log);
      std::ofstream(conf) << configuration(folder, port, body);
      child_ = std::make_unique<ChildProcess>(
          std::vector<std::string>{kNginx, "-p", folder.string() + "/", "-c", conf.string(), "-e", log.string()},
          folder / "nginx.out");
      if (awaitReply(port, body)) {
        port_ = port;
        return;
      }
      child_->stop();
      error_ = textOf(log) + textOf(folder / "nginx.out");
      if (error_.find("Address already in use") == std::string::npos) return;
    }
  }

  bool ready() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  // Why nginx is not ready: its error log, when it wrote one.
  const std::string& error() const { return error_; }

 private:
  static std::string configuration(const std::filesystem::path& folder, uint16_t port, const std::string& body) {
    auto at = [&folder](const char* name) { return "\"" + (folder / name).string() + "\""; };
    std::string text;
    text += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    text += "pid " + at("nginx.pid") + ";\nerror_log " + at("error.log") + " warn;\n";
    text += "events { worker_connections 1024; }\n";
    text += "http {\n  access_log off;\n";
    // nginx makes its temporary folders at start; the built-in ones are outside this folder.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      text += std::string("  ") + kind + "_temp_path " + at(kind) + ";\n";
    text += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n";
    text += "    location = /v1/ping {\n      default_type application/json;\n";
    text += "      return 200 " + nginxQuoted(body) + ";\n    }\n";
    text += "    location / { return 404; }\n  }\n}\n";
    return text;
  }

  // True once nginx answers the ping with the body; false when it exits or five seconds pass.
  bool awaitReply(uint16_t port, const std::string& body) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::string reply;
    while (Clock::now() < deadline && child_->running()) {
      if (exchange(port, kRequest, reply, 1) == 200 && replyBody(reply) == body) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::unique_ptr<ChildProcess> child_;
  uint16_t port_ = 0;
  std::string error_ = "nginx did not start";
};

void printRun(const char* server, int connections, const RunFigures& figures) {
  std::printf("  %-5s %2d connection%s %9.0f requests/s, mean %7.1f us, p50 %7.1f us, p99 %7.1f us", server,
              connections, connections == 1 ? ": " : "s:", figures.perSecond(), figures.mean(),
              figures.percentile(0.5), figures.percentile(0.99));
  if (figures.failed > 0) std::printf(", %ld failed", figures.failed);
  std::printf("\n");
}

// wrk's report for one server, indented; nothing when wrk is not installed.
void runWrk(const char* server, uint16_t port) {
  const std::string command = std::string(kWrk) + " -t2 -c16 -d3s -H 'Connection: close' http://127.0.0.1:" +
                              std::to_string(port) + "/v1/ping 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> output(::popen(command.c_str(), "r"), ::pclose);
  if (!output) return;
  std::printf("  %s:\n", server);
  std::array<char, 512> line;
  while (std::fgets(line.data(), static_cast<int>(line.size()), output.get())) std::printf("    %s", line.data());
}

Options parse(int argc, char** argv) {
  Options options;
  if (argc % 2 == 0) {
    std::fprintf(stderr, "usage: peer_bench [--seconds S] [--rounds N]\n");
    std::exit(2);
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const double value = std::atof(argv[i + 1]);
    if (name == "--seconds") options.seconds = value;
    else if (name == "--rounds") options.rounds = static_cast<int>(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      std::exit(2);
    }
  }
  // Bounded whatever is asked.
  options.seconds = std::clamp(options.seconds, 0.5, 60.0);
  options.rounds = std::clamp(options.rounds, 1, 20);
  return options;
}

int run(const Options& options) {
  if (::access(kNginx, X_OK) != 0) {
    std::printf("nginx not installed (apt-get install nginx-light): skipping the side-by-side run\n");
    return 0;
  }

  LoopbackAgent agent;
  if (!agent.ready()) {
    std::fprintf(stderr, "the agent did not become ready: %s\n", agent.status().c_str());
    return 1;
  }
  std::string agentReply;
  if (exchange(agent.port(), kRequest, agentReply, kExchangeTimeLimit) != 200) {
    std::fprintf(stderr, "the agent did not answer the ping: %s\n", agentReply.c_str());
    return 1;
  }
  const std::string body(replyBody(agentReply));

  TemporaryFolder folder;
  if (folder.path().empty()) {
    std::fprintf(stderr, "no temporary folder for nginx\n");
    return 1;
  }
  Nginx nginx(folder.path(), body);
  if (!nginx.ready()) {
    std::fprintf(stderr, "nginx did not start:\n%s\n", nginx.error().c_str());
    return 1;
  }
  std::string nginxReply;
  exchange(nginx.port(), kRequest, nginxReply, kExchangeTimeLimit);

  std::printf("side by side on loopback: GET /v1/ping, one request per connection, %.1f s a run, %d round%s\n",
              options.seconds, options.rounds, options.rounds == 1 ? "" : "s");
  std::printf("  agent (in this process) on port %u: %zu-byte head, %zu-byte body\n", agent.port(),
              replyHead(agentReply).size() + 4, body.size());
  std::printf("  nginx (one worker, child process) on port %u: %zu-byte head, %zu-byte body, the same\n", nginx.port(),
              replyHead(nginxReply).size() + 4, replyBody(nginxReply).size());

  struct Server {
    const char* name;
    uint16_t port;
  };
  const Server servers[] = {{"agent", agent.port()}, {"nginx", nginx.port()}};
  constexpr int kConnections[] = {1, 16};
  RunFigures totals[2][2];  // [server][connections]
  for (int round = 0; round < options.rounds; ++round) {
    std::printf("round %d\n", round + 1);
    for (int c = 0; c < 2; ++c) {
      // Every other round starts with the other server.
      for (int turn = 0; turn < 2; ++turn) {
        const int s = (turn + round) % 2;
        RunFigures figures = measure(servers[s].port, kConnections[c], options);
        printRun(servers[s].name, kConnections[c], figures);
        totals[s][c].add(std::move(figures));
      }
    }
  }

  std::printf("all rounds together\n");
  for (int c = 0; c < 2; ++c)
    for (int s = 0; s < 2; ++s) printRun(servers[s].name, kConnections[c], totals[s][c]);
  for (int s = 0; s < 2; ++s)
    for (int c = 0; c < 2; ++c)
      if (totals[s][c].answered == 0) {
        std::fprintf(stderr, "%s answered nothing at %d connections\n", servers[s].name, kConnections[c]);
        return 1;
      }

  auto rate = [&](int s, int c) { return totals[s][c].perSecond(); };
  auto mean = [&](int s, int c) { return totals[s][c].mean(); };
  std::printf("agent / nginx\n");
  std::printf("  requests/s at 16 connections: %.2f (agent %.0f, nginx %.0f)\n", rate(0, 1) / rate(1, 1), rate(0, 1),
              rate(1, 1));
  std::printf("  mean latency at 1 connection: %.2f (agent %.1f us, nginx %.1f us)\n", mean(0, 0) / mean(1, 0),
              mean(0, 0), mean(1, 0));
  std::printf("  requests/s at 1 connection:   %.2f; mean latency at 16 connections: %.2f\n", rate(0, 0) / rate(1, 0),
              mean(0, 1) / mean(1, 1));

  if (::access(kWrk, X_OK) == 0) {
    std::printf("wrk -t2 -c16 -d3s -H 'Connection: close'\n");
    for (const auto& server : servers) runWrk(server.name, server.port);
  }
  return 0;
}

}  // namespace
}  // namespace zidaz::bench

int main(int argc, char** argv) { return zidaz::bench::run(zidaz::bench::parse(argc, argv)); }
