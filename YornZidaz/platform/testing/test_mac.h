#pragma once

// The whole platform of a test agent: the stand-in platform built from the
// test's own description, with a temporary home folder, a journal that keeps
// its entries (and writes home/journal.jsonl), user defaults in memory and an
// interface list the test chooses. Only the description answers: no host
// names, counters or power readings of this machine stand behind it, and the
// test drives the stand-in's announcer and network watch. Tests drive it with
// the manual dispatcher.

#include "base/dispatch.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/temporary_folder.h"
#include "platform/network_interfaces.h"
#include "platform/standin/standin_platform.h"

#include <filesystem>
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

// Where a test Mac keeps its description: in memory, or in home/mac.json, read
// from there as the running agent reads its file (again whenever it changes), so
// that the stand-in tools answer from the same Mac.
enum class Described { inMemory, inFile };

struct TestMac : TestHome, StandInPlatform {
  // `overrides`: the test's own services (the interface list is the test Mac's own unless given).
  explicit TestMac(Dispatcher& dispatcher, JSON description = JSON::object(), Described where = Described::inMemory,
                   StandInPlatform::Overrides overrides = {})
      : StandInPlatform(dispatcher.clock(),
                        {.home = home.path(),
                         .description = where == Described::inMemory ? std::optional<JSON>(description) : std::nullopt,
                         .descriptionFile = where == Described::inFile
                                                ? std::optional(writeDescription(home.path(), description))
                                                : std::nullopt,
                         .journal = {.file = home.path() / "journal.jsonl", .keepEntries = true},
                         .onTerminate = [this] { ++terminations; },
                         .takeTime = [&dispatcher](double seconds) { dispatcher.sleep(seconds); }},
                        withInterfaces(overrides, &interfaces)) {}

  static StandInPlatform::Overrides withInterfaces(StandInPlatform::Overrides overrides, NetworkInterfaces* own) {
    if (!overrides.interfaces) overrides.interfaces = own;
    return overrides;
  }

  static std::filesystem::path writeDescription(const std::filesystem::path& home, const JSON& description) {
    std::filesystem::path file = home / "mac.json";
    writeFileAtomically(file, description.dump());
    return file;
  }

  int terminations = 0;
  ListedInterfaces interfaces;

  std::vector<std::string> effects(const std::string& service) const {
    std::vector<std::string> out;
    for (const auto& entry : journal.entries(service)) out.push_back(entry.effect);
    return out;
  }
};

}  // namespace zidaz::testing
