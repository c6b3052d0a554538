#pragma once

// The whole platform of a test agent: the stand-in platform built from the
// test's own description, with a temporary home folder, a journal that keeps
// its entries (and writes home/journal.jsonl), user defaults in memory and an
// interface list the test chooses. Only the description answers: no host
// names, counters or power readings of this machine stand behind it, and the
// test drives the stand-in's announcer and network watch. Tests drive it with
// the manual dispatcher.

#include "base/dispatch.h"
#include "base/json.h"
#include "base/temporary_folder.h"
#include "platform/network_interfaces.h"
#include "platform/standin/standin_platform.h"

#include <optional>
#include <string>
#include <vector>

namespace zidaz::testing {

class ListedInterfaces final : public NetworkInterfaces {
 public:
  std::optional<std::vector<InterfaceAddress>> list = std::vector<InterfaceAddress>{};
  std::optional<std::vector<InterfaceAddress>> addresses() const override { return list; }
};

// The home folder, made before the platform that lives in it.
struct TestHome {
  TemporaryFolder home;
};

struct TestMac : TestHome, StandInPlatform {
  explicit TestMac(Dispatcher& dispatcher, JSON description = JSON::object())
      : StandInPlatform(dispatcher.clock(),
                        {.home = home.path(),
                         .description = std::move(description),
                         .journal = {.file = home.path() / "journal.jsonl", .keepEntries = true},
                         .onTerminate = [this] { ++terminations; },
                         .takeTime = [&dispatcher](double seconds) { dispatcher.sleep(seconds); }},
                        {.interfaces = &interfaces}) {}

  int terminations = 0;
  ListedInterfaces interfaces;

  std::vector<std::string> effects(const std::string& service) const {
    std::vector<std::string> out;
    for (const auto& entry : journal.entries(service)) out.push_back(entry.effect);
    return out;
  }
};

}  // namespace zidaz::testing
