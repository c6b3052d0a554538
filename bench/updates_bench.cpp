// The updates of installed apps: a whole scan of 300 apps whose feeds a
// loopback HTTPS server answers each after 50 ms (all requests proceed
// together, so the scan takes about one answer's time, not 300 of them), and
// the best entry of a 4.9 MB feed beside a ten times smaller one (the reader
// streams, so its memory does not grow with the feed).
//
// Memory is the growth of the peak resident set during the measured step
// (the peak is reset first through /proc/self/clear_refs; a feed is parsed in
// a child process of its own); the scan's figure includes the test server,
// which runs in the same process with a thread per connection. Descriptors
// are the most open at once (client and server ends both), sampled while the
// scan runs.

#include "base/dispatch.h"
#include "health/app_updates.h"
#include "health/appcast.h"
#include "health/testing/fixture_apps.h"
#include "http/testing/https_test_server.h"
#include "platform/testing/test_mac.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace zidaz;

// Kibibytes of a line of /proc/self/status ("VmHWM:", "VmRSS:").
long statusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}

// Resets the peak resident set to the current one; false where the kernel does not allow it.
bool resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return bool(clear.flush());
}

int openDescriptors() {
  int count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error))
    ++count;
  return count;
}

// The growth of the peak resident set while `step` runs in a child process of its own, so that
// neither earlier allocations nor what the allocator keeps afterwards blur it; -1 when not measured.
template <typename Step>
long peakGrowthInChild(Step&& step) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    long growth = -1;
    if (resetPeak()) {
      const long before = statusKiB("VmRSS:");
      step();
      growth = statusKiB("VmHWM:") - before;
    }
    [[maybe_unused]] auto wrote = ::write(pipeEnds[1], &growth, sizeof(growth));
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  long growth = -1;
  if (child < 0 || ::read(pipeEnds[0], &growth, sizeof(growth)) != sizeof(growth)) growth = -1;
  ::close(pipeEnds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return growth;
}

template <typename Step>
double seconds(Step&& step) {
  const auto started = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

std::string feedOf(size_t bytes) {
  std::string feed = R"(<?xml version="1.0"?><rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>)";
  for (int index = 0; feed.size() < bytes; ++index)
    feed += "<item><title>Release " + std::to_string(index) + "</title><description><![CDATA[" + std::string(300, 'n') +
            "]]></description><pubDate>Mon, 01 Jan 2024 00:00:00 +0000</pubDate><sparkle:version>" +
            std::to_string(index) + "</sparkle:version><sparkle:shortVersionString>1." + std::to_string(index) +
            "</sparkle:shortVersionString><enclosure url=\"https://example.com/App.zip\" length=\"1\" "
            "type=\"application/octet-stream\" sparkle:edSignature=\"abc\"/></item>";
  return feed + "</channel></rss>";
}

void scanBench() {
  constexpr int kApps = 300;
  constexpr double kAnswerDelay = 0.05;
  testing::HTTPSTestServer server([](const testing::ServedRequest&) {
    return testing::ServedReply{
        .body = "<rss><channel><item><sparkle:version>2</sparkle:version></item></channel></rss>",
        .delaySeconds = kAnswerDelay};
  });
  AsioDispatcher dispatcher(1);
  testing::TestMac mac(dispatcher, {{"systemVersion", "14.5"}, {"locale", "en_US"}});
  for (int index = 0; index < kApps; ++index) {
    const std::string name = "App " + std::to_string(index);
    testing::writeApp(mac.home.path() / "Applications",
                      {name,
                       {{"CFBundleIdentifier", "com.example.app" + std::to_string(index)},
                        {"CFBundleShortVersionString", "1.0"},
                        {"SUFeedURL", server.base() + "/feeds/" + std::to_string(index)}}});
  }
  AppUpdates updates(mac.platform, dispatcher, {.lookupBase = server.base(), .trustedCertificates = server.certificate()});

  const int descriptorsBefore = openDescriptors();
  std::atomic<bool> scanning{true};
  std::atomic<int> mostDescriptors{descriptorsBefore};
  std::thread sampler([&] {
    while (scanning) {
      mostDescriptors = std::max(mostDescriptors.load(), openDescriptors());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const bool peakReset = resetPeak();
  const long residentBefore = statusKiB("VmRSS:");
  const double wall = seconds([&] { updates.scan(); });
  const long peakGrowth = statusKiB("VmHWM:") - residentBefore;
  scanning = false;
  sampler.join();
  const JSON status = updates.status(false);

  std::printf("updates: a scan of %d apps, each feed answered after %.0f ms over loopback HTTPS\n", kApps,
              kAnswerDelay * 1000);
  std::printf("  wall %.3f s (target under 1 s) = %.1f answer delays; one after another would take %.1f s: %.0fx faster\n",
              wall, wall / kAnswerDelay, kApps * kAnswerDelay, kApps * kAnswerDelay / wall);
  std::printf("  checked %d, skipped %d, listed %zu\n", status["checked"].get<int>(), status["skipped"].get<int>(),
              status["updates"].size());
  if (peakReset) std::printf("  peak memory growth %ld KiB (%.1f KiB per app)\n", peakGrowth, double(peakGrowth) / kApps);
  else std::printf("  peak memory: this kernel does not reset the peak (clear_refs): not measured\n");
  std::printf("  open descriptors: %d before, at most %d during the scan (%d more)\n", descriptorsBefore,
              mostDescriptors.load(), mostDescriptors.load() - descriptorsBefore);
}

void feedBench() {
  const OSVersion sonoma{14, 5, 0};
  struct Measured {
    size_t bytes;
    double seconds;
    long peakGrowthKiB;
  };
  auto measure = [&](size_t bytes) {
    const std::string feed = feedOf(bytes);
    // Measured first in a fresh child, before this process has ever parsed a feed.
    const long growth = peakGrowthInChild([&] { Appcast::bestEntry(feed, sonoma); });
    constexpr int kRounds = 5;
    std::optional<Appcast::Best> best;
    const double total = seconds([&] {
      for (int round = 0; round < kRounds; ++round) best = Appcast::bestEntry(feed, sonoma);
    });
    if (!best) std::printf("  the feed gave no best entry\n");
    return Measured{feed.size(), total / kRounds, growth};
  };
  const Measured small = measure(490'000), large = measure(4'900'000);
  std::printf("updates: the best entry of a feed (expat, streamed in 64 KiB pieces)\n");
  for (const Measured& m : {small, large})
    std::printf("  %.2f MB: %.2f ms (%.0f MB/s), peak memory growth %ld KiB\n", m.bytes / 1e6, m.seconds * 1000,
                m.bytes / 1e6 / m.seconds, m.peakGrowthKiB);
  std::printf("  ten times the feed: %.1fx the time, memory growth %ld KiB against %ld KiB\n",
              large.seconds / small.seconds, large.peakGrowthKiB, small.peakGrowthKiB);
}

}  // namespace

int main() {
  feedBench();
  scanBench();
  return 0;
}
