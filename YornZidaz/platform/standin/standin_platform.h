#pragma once

// The one builder of the whole Platform on this machine: the stand-in Mac with
// every service only a Mac has, and this machine's own services where it has
// the same facility (tools, processes, network interfaces, user defaults). The
// running agent and the test fixture both build theirs here; their Options say
// what differs: where the Mac's description and the journal come from, where
// the user defaults live, what terminating does, and whether this machine
// stands behind the Mac.
//
// Adding a service: its interface in platform/, its implementations, one
// reference in Platform, and here its implementation as a member with its line
// in `platform` (which the compiler asks for, as Platform has no defaults).
//
// The object owns every implementation; `platform` refers to them, so it is
// neither copied nor moved. The stand-in services are public, for a test (or
// the composition root) that drives them beyond their interface.

#include "base/dispatch.h"
#include "base/json.h"
#include "platform/network_interfaces.h"
#include "platform/platform.h"
#include "platform/posix/avahi_announcer.h"
#include "platform/posix/curl_http_client.h"
#include "platform/posix/file_user_defaults.h"
#include "platform/posix/netlink_network_watch.h"
#include "platform/posix/posix_host_names.h"
#include "platform/posix/posix_network_interfaces.h"
#include "platform/posix/posix_process_probe.h"
#include "platform/posix/posix_tool_runner.h"
#include "platform/posix/proc_process_table.h"
#include "platform/posix/proc_system_counters.h"
#include "platform/posix/sysfs_power_sources.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_alerts.h"
#include "platform/standin/standin_announcer.h"
#include "platform/standin/standin_application.h"
#include "platform/standin/standin_audio.h"
#include "platform/standin/standin_claude_desktop.h"
#include "platform/standin/standin_code_signing.h"
#include "platform/standin/standin_controls.h"
#include "platform/standin/standin_counters.h"
#include "platform/standin/standin_displays.h"
#include "platform/standin/standin_files.h"
#include "platform/standin/standin_host_names.h"
#include "platform/standin/standin_locale.h"
#include "platform/standin/standin_login_items.h"
#include "platform/standin/standin_mac.h"
#include "platform/standin/standin_network_watch.h"
#include "platform/standin/standin_panels.h"
#include "platform/standin/standin_pasteboard.h"
#include "platform/standin/standin_path_map.h"
#include "platform/standin/standin_power_assertions.h"
#include "platform/standin/standin_privacy.h"
#include "platform/standin/standin_status_bar.h"
#include "platform/standin/standin_trash.h"
#include "platform/standin/standin_windows.h"
#include "platform/standin/standin_workspace.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace zidaz {

class StandInPlatform {
 public:
  struct Options {
    // The user's home folder: $HOME, or a test's temporary folder.
    std::filesystem::path home;
    // The Mac's description held in memory, as a test writes it. Without one,
    // the description file (read again whenever it changes); without that
    // either, the built-in default Mac.
    std::optional<JSON> description;
    std::optional<std::filesystem::path> descriptionFile;
    // Where the journal writes, and whether it keeps its entries for a test.
    Journal::Options journal;
    // The user defaults' file; without one they live in memory only.
    std::optional<std::filesystem::path> defaultsFile;
    // What the application's terminate hands over to: the running agent stops its event loop.
    std::function<void()> onTerminate;
    // This machine behind the Mac: its host names, counters and power sources
    // answer what the description leaves out, the announcement goes through
    // the Avahi daemon and the network path is watched through netlink.
    // Without it only the description answers (a name it leaves out is none, a
    // reading it leaves out fails), and the stand-in's announcer and network
    // watch, which a test drives, are the platform's.
    bool thisMachine = false;
    // How the stand-in's slow calls take their time: the dispatcher's sleep. Without it they
    // answer at once.
    std::function<void(double seconds)> takeTime;
  };

  // A test's own implementation of a service, used in place of the one built
  // here; it must outlive this object. A member joins when a test needs one.
  struct Overrides {
    // This machine's interfaces when none.
    NetworkInterfaces* interfaces = nullptr;
    // This machine's tool runner when none.
    ToolRunner* tools = nullptr;
    // The stand-in's privacy permissions when none.
    Privacy* privacy = nullptr;
    // The HTTPS client: the agent's (the system's trust store only) when none; a test's adds its own CA.
    HTTPClient* http = nullptr;
  };

  StandInPlatform(const Clock& clock, Options options);
  StandInPlatform(const Clock& clock, Options options, Overrides overrides);
  StandInPlatform(const StandInPlatform&) = delete;
  StandInPlatform& operator=(const StandInPlatform&) = delete;

  // The members are built in the order they are declared, each from those above it.
 private:
  const Clock& clock_;
  const Options options_;
  const Overrides overrides_;

 public:
  Journal journal{clock_, options_.journal};
  StandInMac mac = makeMac(journal, options_);

 private:
  // This machine's services that stand behind the Mac: built with thisMachine only.
  std::unique_ptr<PosixHostNames> machineHostNames_ = ifThisMachine<PosixHostNames>();
  std::unique_ptr<ProcSystemCounters> machineCounters_ = ifThisMachine<ProcSystemCounters>();
  std::unique_ptr<SysfsPowerSources> machinePowerSources_ = ifThisMachine<SysfsPowerSources>();
  std::unique_ptr<AvahiAnnouncer> machineAnnouncer_ = ifThisMachine<AvahiAnnouncer>();
  std::unique_ptr<NetlinkNetworkWatch> machineNetworkWatch_ = ifThisMachine<NetlinkNetworkWatch>();
  PosixNetworkInterfaces machineInterfaces_;

 public:
  // The stand-in Mac's services.
  StandInAccessibility accessibility{mac, journal, options_.takeTime, &clock_};
  StandInAppleEvents appleEvents{mac, journal};
  StandInApplication application{mac, journal, options_.onTerminate};
  StandInHostNames hostNames{mac, machineHostNames_.get()};
  // The Claude desktop app, which answers its links and sees the keys typed while it is in front.
  StandInClaudeDesktop claudeDesktop{mac, journal, clock_, options_.home};
  StandInInputEvents inputEvents{mac, journal, &claudeDesktop};
  StandInPanels panels{mac, journal};
  StandInAlerts alerts{mac, journal};
  StandInStatusBar statusBar{mac, journal};
  StandInPasteboard pasteboard{mac, journal};
  StandInPathMap paths{mac, StandInPathMap::defaultToolsFolder()};
  StandInWorkspace workspace{mac, journal, &clock_, &paths, options_.home, &claudeDesktop};
  // The platform's announcer and network watch unless thisMachine.
  StandInAnnouncer announcer{mac, journal};
  StandInNetworkWatch networkWatch{mac};
  // Linux has nothing to stand for the Mac's wake notification, so this one always serves.
  StandInWakeObserver wakeObserver;
  StandInSystemCounters counters{mac, machineCounters_.get()};
  StandInPowerSources powerSources{mac, machinePowerSources_.get()};
  StandInLoginItems loginItems{mac, journal};
  StandInPrivacy privacy{mac, journal, options_.home};
  StandInDisplaySystem displays{mac, journal};
  StandInBacklight backlight{mac, journal};
  StandInDisplayI2C displayI2C{mac, journal, clock_};
  StandInAudioSystem audio{mac, journal};
  StandInSystemVersion systemVersion{mac};
  StandInCurrentLocale locale{mac};
  StandInFileMetadata files{mac, options_.home};
  StandInSpotlight spotlight{mac, paths, options_.home};
  StandInTrash trash{mac, journal, options_.home};
  StandInWindowServer windowServer{mac, &clock_};
  StandInPowerAssertions powerAssertions{mac, journal};
  // This machine's own.
  PosixToolRunner tools;
  FileUserDefaults defaults{options_.defaultsFile};
  ProcProcessTable processes;
  PosixProcessProbe processProbe;
  CurlHTTPClient httpClient;
  // The stand-in codesign, through the tool runner of the platform.
  StandInCodeSigning codeSigning{mac, paths, overrides_.tools ? *overrides_.tools : tools};

  Platform platform{.accessibility = accessibility,
                    .appleEvents = appleEvents,
                    .application = application,
                    .hostNames = hostNames,
                    .inputEvents = inputEvents,
                    .interfaces = overrides_.interfaces ? *overrides_.interfaces : machineInterfaces_,
                    .panels = panels,
                    .alerts = alerts,
                    .statusBar = statusBar,
                    .pasteboard = pasteboard,
                    .paths = paths,
                    .tools = overrides_.tools ? *overrides_.tools : tools,
                    .codeSigning = codeSigning,
                    .http = overrides_.http ? *overrides_.http : httpClient,
                    .defaults = defaults,
                    .workspace = workspace,
                    .announcer = machineOr<Announcer>(machineAnnouncer_.get(), announcer),
                    .networkWatch = machineOr<NetworkWatch>(machineNetworkWatch_.get(), networkWatch),
                    .wakeObserver = wakeObserver,
                    .counters = counters,
                    .powerSources = powerSources,
                    .processes = processes,
                    .loginItems = loginItems,
                    .processProbe = processProbe,
                    .privacy = overrides_.privacy ? *overrides_.privacy : privacy,
                    .displays = displays,
                    .backlight = backlight,
                    .displayI2C = displayI2C,
                    .audio = audio,
                    .systemVersion = systemVersion,
                    .locale = locale,
                    .files = files,
                    .spotlight = spotlight,
                    .trash = trash,
                    .windowServer = windowServer,
                    .powerAssertions = powerAssertions,
                    .home = options_.home};

 private:
  static StandInMac makeMac(Journal& journal, const Options& options);

  template <typename Machine>
  std::unique_ptr<Machine> ifThisMachine() const {
    return options_.thisMachine ? std::make_unique<Machine>() : nullptr;
  }

  template <typename Service>
  static Service& machineOr(Service* machine, Service& standIn) {
    return machine ? *machine : standIn;
  }
};

}  // namespace zidaz
