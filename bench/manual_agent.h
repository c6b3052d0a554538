#pragma once

// An agent on the manual dispatcher, for timing the work of its main queue
// without a network: the calling thread is the main thread. Its stand-in Mac
// and configuration are those of LoopbackAgent, so what it builds is what the
// loopback agent answers with.

#include "base/dispatch.h"
#include "base/json.h"
#include "loopback_agent.h"
#include "platform/testing/test_mac.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <memory>
#include <utility>

namespace zidaz::bench {

struct ManualAgent {
  explicit ManualAgent(JSON actions = JSON::array()) : mac(dispatcher) {
    writeBenchConfig(mac.platform.supportFolder(), ZidazConfig::kDefaultPort, std::move(actions));
    desk = PairingDesk::make(dispatcher, mac.panels, mac.application, mac.hostNames);
    agent = Zidaz::make(mac.platform, dispatcher, *desk);
  }

  ManualDispatcher dispatcher;
  testing::TestMac mac;
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;
};

}  // namespace zidaz::bench
