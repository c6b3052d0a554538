#pragma once

// The whole platform of a test agent: a stand-in Mac built from the test's own
// description, a temporary home folder, in-memory user defaults and an
// interface list the test chooses. Tests drive it with the manual dispatcher.

#include "base/dispatch.h"
#include "base/temporary_folder.h"
#include "platform/network_interfaces.h"
#include "platform/platform.h"
#include "platform/posix/file_user_defaults.h"
#include "platform/posix/posix_process_probe.h"
#include "platform/posix/posix_tool_runner.h"
#include "platform/posix/proc_process_table.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_announcer.h"
#include "platform/standin/standin_application.h"
#include "platform/standin/standin_controls.h"
#include "platform/standin/standin_counters.h"
#include "platform/standin/standin_host_names.h"
#include "platform/standin/standin_login_items.h"
#include "platform/standin/standin_mac.h"
#include "platform/standin/standin_network_watch.h"
#include "platform/standin/standin_panels.h"
#include "platform/standin/standin_path_map.h"
#include "platform/standin/standin_workspace.h"

#include <vector>

namespace zidaz::testing {

class ListedInterfaces final : public NetworkInterfaces {
 public:
  std::optional<std::vector<InterfaceAddress>> list = std::vector<InterfaceAddress>{};
  std::optional<std::vector<InterfaceAddress>> addresses() const override { return list; }
};

// Host names that a test fixes when its description leaves them out.
class NoHostNames final : public HostNames {
 public:
  std::optional<std::string> computerName() const override { return std::nullopt; }
  std::optional<std::string> localHostName() const override { return std::nullopt; }
};

struct TestMac {
  explicit TestMac(Dispatcher& dispatcher, JSON description = JSON::object())
      : journal(dispatcher.clock(), home.path() / "journal.jsonl"),
        mac(StandInMac::fromDescription(journal, std::move(description))),
        hostNames(mac, noHostNames),
        application(mac, journal, [this] { ++terminations; }),
        panels(mac, journal),
        paths(mac, StandInPathMap::defaultToolsFolder()),
        workspace(mac, journal),
        accessibility(mac),
        appleEvents(mac, journal),
        inputEvents(journal),
        announcer(mac, journal),
        networkWatch(mac),
        counters(mac, nullptr),
        powerSources(mac, nullptr),
        loginItems(mac),
        platform{.accessibility = accessibility,
                 .appleEvents = appleEvents,
                 .application = application,
                 .hostNames = hostNames,
                 .inputEvents = inputEvents,
                 .interfaces = interfaces,
                 .panels = panels,
                 .paths = paths,
                 .tools = tools,
                 .defaults = defaults,
                 .workspace = workspace,
                 .announcer = announcer,
                 .networkWatch = networkWatch,
                 .wakeObserver = wakeObserver,
                 .counters = counters,
                 .powerSources = powerSources,
                 .processes = processes,
                 .loginItems = loginItems,
                 .processProbe = processProbe,
                 .home = home.path()} {}

  TemporaryFolder home;
  Journal journal;
  StandInMac mac;
  NoHostNames noHostNames;
  StandInHostNames hostNames;
  int terminations = 0;
  StandInApplication application;
  StandInPanels panels;
  StandInPathMap paths;
  PosixToolRunner tools;
  FileUserDefaults defaults;
  StandInWorkspace workspace;
  ListedInterfaces interfaces;
  StandInAccessibility accessibility;
  StandInAppleEvents appleEvents;
  StandInInputEvents inputEvents;
  StandInAnnouncer announcer;
  StandInNetworkWatch networkWatch;
  StandInWakeObserver wakeObserver;
  // Only what the description gives: a reading it leaves out fails.
  StandInSystemCounters counters;
  StandInPowerSources powerSources;
  // This machine's processes, as the agent sees them.
  ProcProcessTable processes;
  StandInLoginItems loginItems;
  PosixProcessProbe processProbe;
  Platform platform;

  std::vector<std::string> effects(const std::string& service) const {
    std::vector<std::string> out;
    for (const auto& entry : journal.entries(service)) out.push_back(entry.effect);
    return out;
  }
};

}  // namespace zidaz::testing
