#pragma once

// A whole agent on loopback for the round-trip benchmarks: the real dispatcher
// runs its main loop on a thread of its own, the platform is a stand-in Mac in a
// temporary home folder, and the HTTP server listens on an ephemeral port.

#include "base/dispatch.h"
#include "base/file_io.h"
#include "base/json.h"
#include "zidaz/trust/pairing_desk.h"
#include "platform/testing/test_mac.h"
#include "zidaz/zidaz.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace zidaz::bench {

// The pairing key written into the agent's configuration: the bytes 0 to 31, in base64.
inline constexpr std::string_view kPairingKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// The status line the agent shows once its listener is ready.
inline constexpr std::string_view kReadyStatus = "Ready for your iPad/iPhone";

// A hook token of the shape the agent makes itself (48 lowercase hexadecimal
// characters), so that an agent that checks it keeps it as it is.
inline constexpr std::string_view kHookToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

// Writes the agent's config.json into `supportFolder`, made first if need be:
// the given port and actions, the bench pairing key and hook token.
inline void writeBenchConfig(const std::filesystem::path& supportFolder, uint16_t port,
                             JSON actions = JSON::array()) {
  std::filesystem::create_directories(supportFolder);
  const JSON config = {{"port", port},
                       {"key", std::string(kPairingKey)},
                       {"actions", std::move(actions)},
                       {"hookToken", std::string(kHookToken)}};
  writeFileAtomically(ZidazConfig::fileURL(supportFolder), config.dump(), 0600);
}

class LoopbackAgent {
 public:
  // `poolThreads` as AsioDispatcher takes it: 0 gives the pool the agent runs with.
  // `described`: a Mac of its own, kept in a file the stand-in tools read too; none: the test Mac.
  explicit LoopbackAgent(unsigned poolThreads = 0, std::optional<JSON> described = std::nullopt)
      : dispatcher_(std::make_unique<AsioDispatcher>(poolThreads)),
        mac_(described ? std::make_unique<testing::TestMac>(*dispatcher_, *described, testing::Described::inFile)
                       : std::make_unique<testing::TestMac>(*dispatcher_)) {
    writeBenchConfig(mac_->platform.supportFolder(), ZidazConfig::kDefaultPort);

    desk_ = PairingDesk::make(*dispatcher_, mac_->panels, mac_->application, mac_->hostNames);
    agent_ = Zidaz::make(mac_->platform, *dispatcher_, *desk_);
    agent_->config().port = 0;  // an ephemeral port, so that no run collides with a running agent
    // The status line arrives on the main loop's thread; the constructor waits for it here.
    agent_->onStatus = [this](const std::string& text) {
      std::lock_guard guard(lock_);
      if (!status_) status_ = text;
      statusArrived_.notify_all();
    };

    loop_ = std::thread([this] { dispatcher_->run(); });
    // The agent starts its listeners on the main thread, as the application does.
    dispatcher_->main().async([agent = agent_] { agent->start(); });

    std::unique_lock guard(lock_);
    statusArrived_.wait_for(guard, std::chrono::seconds(5), [this] { return status_.has_value(); });
    // The server was made before the status was posted, so the lock orders this read after it.
    if (status_ == kReadyStatus && agent_->server()) port_ = agent_->server()->localPort();
  }

  ~LoopbackAgent() {
    if (agent_ && agent_->server()) agent_->server()->stop();
    dispatcher_->stop();
    if (loop_.joinable()) loop_.join();
    agent_.reset();
    desk_.reset();
    // Joining the pool runs out or destroys what is left in it, such as the
    // timers of finished connections, while the stand-in Mac still exists.
    dispatcher_.reset();
    mac_.reset();
  }

  LoopbackAgent(const LoopbackAgent&) = delete;
  LoopbackAgent& operator=(const LoopbackAgent&) = delete;

  // True once the listener is ready on a known port.
  bool ready() const { return port_ != 0; }
  uint16_t port() const { return port_; }

  std::string status() const {
    std::lock_guard guard(lock_);
    return status_.value_or("no status within five seconds");
  }

 private:
  std::unique_ptr<AsioDispatcher> dispatcher_;
  std::unique_ptr<testing::TestMac> mac_;
  std::shared_ptr<PairingDesk> desk_;
  std::shared_ptr<Zidaz> agent_;

  mutable std::mutex lock_;  // guards status_
  std::condition_variable statusArrived_;
  std::optional<std::string> status_;
  uint16_t port_ = 0;
  std::thread loop_;
};

// The resident memory of this process in KiB, from /proc/self/statm; 0 when it cannot be read.
inline long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long totalPages = 0;
  long residentPages = 0;
  if (!(statm >> totalPages >> residentPages)) return 0;
  return residentPages * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace zidaz::bench
