// The self-update, beside the peer tools on the same data in the same run:
// - the SHA-256 of a 200 MB image read once through the installer's mapping,
//   beside `sha256sum` on the same file (both from a warm page cache, best of
//   three), and the growth of the process's own (anonymous) resident memory
//   while it hashes: the mapped file's pages are the page cache's, shared and
//   reclaimable, and are reported apart;
// - 200 MB over loopback HTTPS into a file with the size cap, beside
//   `curl -o` from the same server (best of three each);
// - one whole install of a 100 MB bundle with the stand-in tools, each step's
//   time.
// A peer tool that is missing is skipped with one line.

#include "app/testing/update_fixture.h"
#include "app/update_installer.h"
#include "tool_output.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

using namespace zidaz;
namespace fs = std::filesystem;

constexpr int64_t kImageBytes = 200'000'000;
constexpr size_t kBundlePayload = 100'000'000;

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

long statusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key)) return std::stol(line.substr(std::string(key).size()));
  return -1;
}

template <typename Run>
double best(int times, const Run& run) {
  double fastest = 1e300;
  for (int i = 0; i < times; ++i) {
    const double start = seconds();
    run();
    fastest = std::min(fastest, seconds() - start);
  }
  return fastest;
}

void writeImage(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  std::string block(1 << 20, '\0');
  uint64_t state = 88172645463325252ULL;
  for (int64_t written = 0; written < kImageBytes;) {
    for (size_t i = 0; i < block.size(); i += 8) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      std::memcpy(&block[i], &state, 8);
    }
    const auto size = static_cast<std::streamsize>(std::min<int64_t>(block.size(), kImageBytes - written));
    out.write(block.data(), size);
    written += size;
  }
}

void hashing(const fs::path& image) {
  std::printf("self-update: SHA-256 of a %.0f MB image\n", kImageBytes / 1e6);
  std::string ours;
  // Warm the page cache, then measure; the anonymous memory is sampled while it hashes.
  (void)UpdateInstaller::imageDigest(image, kImageBytes);
  const long anonBefore = statusKiB("RssAnon:");
  std::atomic<bool> hashing{true};
  std::atomic<long> anonPeak{anonBefore}, filePeak{0};
  std::thread sampler([&] {
    while (hashing) {
      anonPeak = std::max(anonPeak.load(), statusKiB("RssAnon:"));
      filePeak = std::max(filePeak.load(), statusKiB("RssFile:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const double mapped = best(3, [&] { ours = UpdateInstaller::imageDigest(image, kImageBytes).value().value_or(""); });
  hashing = false;
  sampler.join();
  std::printf("  through the mapping: %.3f s (%.0f MB/s)\n", mapped, kImageBytes / 1e6 / mapped);
  std::printf("  own memory growth while hashing %ld KiB (target under 16 MiB); mapped file pages at most %ld KiB\n",
              anonPeak - anonBefore, filePeak.load());
  if (::access("/usr/bin/sha256sum", X_OK) != 0) {
    std::printf("  sha256sum: not installed here, no comparison\n");
    return;
  }
  std::string theirs;
  const double peer = best(3, [&] { theirs = bench::toolOutput({"/usr/bin/sha256sum", image.string()}); });
  std::printf("  sha256sum: %.3f s; ratio sha256sum / mapping %.2fx (target at least 1.0x); same digest: %s\n", peer,
              peer / mapped, theirs.starts_with(ours) && !ours.empty() ? "yes" : "NO");
}

void downloading(const fs::path& folder) {
  std::printf("self-update: %.0f MB over loopback HTTPS into a file, with the size cap\n", kImageBytes / 1e6);
  testing::HTTPSTestServer server([](const testing::ServedRequest&) {
    return testing::ServedReply{.streamBytes = kImageBytes};
  });
  CurlHTTPClient client(server.certificate());
  int n = 0;
  int64_t got = 0;
  const double ours = best(3, [&] {
    const fs::path file = folder / ("ours-" + std::to_string(n++));
    auto result = client.fetch({.url = server.base() + "/image.dmg", .maxBytes = kImageBytes, .bodyFile = file});
    got = result.response ? result.response->bodyBytes : -1;
    fs::remove(file);
  });
  std::printf("  HTTPClient: %.3f s (%.0f MB/s), %lld bytes\n", ours, kImageBytes / 1e6 / ours,
              static_cast<long long>(got));
  if (::access("/usr/bin/curl", X_OK) != 0) {
    std::printf("  curl: not installed here, no comparison\n");
    return;
  }
  const fs::path authority = folder / "ca.pem";
  testing::writeFile(authority, server.certificate());
  const double peer = best(3, [&] {
    const fs::path file = folder / "curl.out";
    bench::toolOutput({"/usr/bin/curl", "-s", "--cacert", authority.string(), "-o", file.string(),
                       server.base() + "/image.dmg"});
    fs::remove(file);
  });
  std::printf("  curl -o: %.3f s; ratio curl / HTTPClient %.2fx (target at least 0.8x)\n", peer, peer / ours);
}

void installing() {
  std::printf("self-update: one whole install of a %.0f MB bundle with the stand-in tools\n", kBundlePayload / 1e6);
  ManualDispatcher dispatcher;
  testing::SigningAuthority authority;
  std::string image;
  testing::HTTPSTestServer server([&image](const testing::ServedRequest&) { return testing::ServedReply{.body = image}; });
  testing::UpdateMac mac(dispatcher, server, authority);
  const fs::path identity = mac.work.path() / "team1.pem";
  testing::writeFile(identity, authority.identity("TEAM1"));
  testing::makeBundle(mac.app(), "1.0.0", "com.vantrel.zidaz", kBundlePayload);
  const fs::path source = mac.work.path() / "image";
  testing::makeBundle(source / "Vantrel Zidaz.app", "1.1.0", "com.vantrel.zidaz", kBundlePayload);
  const fs::path dmg = mac.work.path() / "Z.dmg";
  if (!testing::runStandInTool("codesign", {"--sign", identity.string(), mac.app().string()}) ||
      !testing::runStandInTool("codesign", {"--sign", identity.string(), (source / "Vantrel Zidaz.app").string()}) ||
      !testing::runStandInTool("hdiutil", {"create", "-srcfolder", source.string(), dmg.string()})) {
    std::printf("  the fixture could not be made\n");
    std::exit(1);
  }
  image = *readFile(dmg);
  const Updates::Release release{.version = "1.1.0",
                                 .download = server.base() + "/download/Z.dmg",
                                 .sha256 = UpdateInstaller::hexDigest(crypto::sha256(image)),
                                 .size = static_cast<int64_t>(image.size())};
  std::vector<std::pair<int, double>> marks;
  UpdateInstaller installer(mac.platform, {.temporaryFolder = mac.temp.path(),
                                           .onStep = [&marks](int step) { marks.emplace_back(step, seconds()); }});
  const double start = seconds();
  auto result = installer.install(release);
  const double end = seconds();
  if (!result) {
    std::printf("  the install failed: %s\n", result.error().c_str());
    std::exit(1);
  }
  const char* names[] = {"",         "1 app path",       "2 writable",     "3 own team (codesign)", "4 release",
                         "5 folder", "6 download",       "7 response",     "8 move",                "9-10 size and hash",
                         "",         "11 mount folder",  "12 attach",      "13 list",               "14 choose",
                         "15 verify (codesign)", "16 version", "17 copy (ditto)", "18 verify copy (codesign)",
                         "19 replace", "20 detach and clean up"};
  for (size_t i = 0; i < marks.size(); ++i) {
    const double next = i + 1 < marks.size() ? marks[i + 1].second : end;
    std::printf("  %-28s %8.1f ms\n", names[marks[i].first], (next - marks[i].second) * 1000);
  }
  std::printf("  whole install %.3f s, image %.1f MB\n", end - start, image.size() / 1e6);
}

}  // namespace

int main() {
  TemporaryFolder folder;
  const fs::path image = folder.path() / "update.dmg";
  writeImage(image);
  hashing(image);
  fs::remove(image);
  downloading(folder.path());
  installing();
  return 0;
}
