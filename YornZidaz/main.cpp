// The entry and the composition root: it reads the command line and the
// environment once, builds the dispatcher, the platform (StandInPlatform: the
// stand-in Mac with this machine behind it) and the agent, and hands out
// references. Nothing else reads the environment but the review renderer's own
// entry (render_main.cpp), which "--render-windows" hands over to.

#include "app/app_delegate.h"
#include "app/install_location.h"
#include "app/panel_windows.h"
#include "app/updates.h"
#include "app/update_check.h"
#include "app/update_installer.h"
#include "app/update_window.h"
#include "app/window_presenter.h"
#include "base/dispatch.h"
#include "base/log.h"
#include "base/notification_center.h"
#include "claude/claude_hook.h"
#include "claude/claude_sessions.h"
#include "cleanup/space_map.h"
#include "cleanup/deep_clean.h"
#include "cleanup/finders.h"
#include "cleanup/storage_scan.h"
#include "controls/brightness.h"
#include "controls/power.h"
#include "controls/soft_volume.h"
#include "health/app_updates.h"
#include "controls/scenes.h"
#include "controls/window_tidy.h"
#include "health/mac_health.h"
#include "health/simulators.h"
#include "platform/input_events.h"
#include "platform/platform.h"
#include "platform/standin/standin_platform.h"
#include "platform/standin/terminal_asker.h"
#include "zidaz/entry_switches.h"
#include "zidaz/input/input_performer.h"
#include "zidaz/self_report.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <asio/signal_set.hpp>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<std::filesystem::path> environmentPath(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

// "--selftest": only the stand-in services the report reads, and nothing that
// lasts: no agent, no configuration or support folder, no socket, no Avahi, no
// netlink. The report goes to standard output, the journal's lines to standard
// error; the exit status is 0 whatever a reading gives.
int selfTest() {
  using namespace zidaz;
  AsioDispatcher dispatcher;
  const Journal::Options journalOptions{.file = environmentPath("YORNZIDAZ_JOURNAL"), .echoToLog = true};
  Journal journal(dispatcher.clock(), journalOptions);
  StandInMac mac(journal, environmentPath("YORNZIDAZ_MAC"));
  StandInAppleEvents appleEvents(mac, journal);
  StandInAccessibility accessibility(mac, journal);
  StandInDisplaySystem displays(mac, journal);
  StandInBacklight backlight(mac, journal);
  StandInDisplayI2C displayI2C(mac, journal, dispatcher.clock());
  StandInApplication application(mac, journal, nullptr);

  const std::string home = environmentPath("HOME").value_or("").string();
  const SelfReportFacts facts{.runningFrom = checkInstallLocation(application.bundlePath(), home),
                              .version = Updates::currentVersion(application),
                              .checksForUpdates = Updates::feedURL(application).has_value()};
  const JSON report = selfReport({appleEvents, accessibility, displays, backlight, displayI2C}, dispatcher, facts);
  const std::string text = selfReportText(report);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  dispatcher.shutdown();
  return 0;
}

// The review renderer is a program of its own beside this one, so that the
// agent never loads pango, fontconfig and GLib: "--render-windows" hands the
// same arguments over to it. A renderer that cannot be started is one logged
// line and status 1.
int handOverToRenderer(char** argv) {
  std::error_code noLink;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", noLink);
  const std::string renderer = (self.parent_path() / "yornzidaz-render").string();
  if (!noLink) {
    std::vector<char*> arguments{const_cast<char*>(renderer.c_str())};
    for (char** argument = argv + 1; *argument; ++argument) arguments.push_back(*argument);
    arguments.push_back(nullptr);
    ::execv(renderer.c_str(), arguments.data());
  }
  const int why = noLink ? noLink.value() : errno;
  zidaz::logLine("the review renderer " + renderer + " could not be started: " + std::strerror(why));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zidaz;

  const std::vector<std::string> arguments(argv, argv + argc);
  const EntryChoice choice = chooseEntry(arguments);
  if (choice.mode == EntryChoice::Mode::selfTest) return selfTest();
  if (choice.mode == EntryChoice::Mode::renderWindows) return handOverToRenderer(argv);

  auto home = environmentPath("HOME");
  if (!home) {
    logLine("HOME is not set");
    return 1;
  }
  // A peer that hangs up must never end the agent.
  std::signal(SIGPIPE, SIG_IGN);

  AsioDispatcher dispatcher;
  // Named apart: nested in the braces below, GCC 12 at -O3 finds its optional file "maybe uninitialized".
  const Journal::Options journal{.file = environmentPath("YORNZIDAZ_JOURNAL"), .echoToLog = true};
  StandInPlatform standIn(dispatcher.clock(),
                          {.home = *home,
                           .descriptionFile = environmentPath("YORNZIDAZ_MAC"),
                           .journal = journal,
                           .defaultsFile = *home / "Library/Preferences/YornZidaz.defaults.json",
                           .onTerminate = [&dispatcher] { dispatcher.stop(); },
                           .thisMachine = true,
                           .takeTime = [&dispatcher](double seconds) { dispatcher.sleep(seconds); }});
  Platform& platform = standIn.platform;

  auto desk = PairingDesk::make(dispatcher, platform.panels, platform.application, platform.hostNames);
  NotificationCenter notifications;
  MacHealth health(platform, dispatcher);
  DisplayBrightness displays(platform, dispatcher);
  ClaudeSessions sessions(platform.home, dispatcher.clock(), platform.processProbe);
  SpaceMap spaceMap(platform, dispatcher);
  StorageScan storage(platform, dispatcher, [&health] { return health.simulators().unavailableCount(); });
  CleanupFinders finders(platform, dispatcher.clock());
  // The backups finder tells the engine, once it exists, whether the Mac refused it the backups; the
  // freed-space walks ask it where the running scan stops.
  DeepClean cleanup(platform, dispatcher, &storage,
                    finders.stages([&cleanup](bool refused) { cleanup.setNeedsFullDiskAccess(refused); },
                                   [&cleanup] { return cleanup.scanDeadline(); }));
  SoftVolume softVolume(platform, dispatcher.main(), &notifications);
  // "claude" keeps the Mac awake while one of these sessions works.
  Power power(platform, dispatcher, [&sessions] { return sessions.list(); });
  InputPerformer input(platform, dispatcher);
  AppUpdates updates(platform, dispatcher);
  WindowTidy tidy(dispatcher.clock());
  // Read once, from scenes.json in the support folder.
  Scenes scenes(platform.displays, platform.supportFolder());
  auto agent = Zidaz::make(platform, dispatcher, *desk,
                           {.notifications = &notifications,
                            .health = &health,
                            .history = &health.history(),
                            .activity = &health.activity(),
                            .simulators = &health.simulators(),
                            .sessions = &sessions,
                            .typing = replyTyping(input),
                            .spaceMap = &spaceMap, .storage = &storage, .cleanup = &cleanup, .displays = &displays,
                            .softVolume = &softVolume, .power = &power, .input = &input, .updates = &updates,
                            .tidy = &tidy, .scenes = &scenes});

  if (choice.mode == EntryChoice::Mode::pairingLink) {
    std::printf("%s\n", agent->pairingLink().c_str());
    return 0;
  }

  // The self-update: the installer on the agent's work queue, the window, and the check with its schedule.
  UpdateInstaller installer(platform, {.temporaryFolder = environmentPath("TMPDIR").value_or("/tmp")});
  UpdateModel updateModel(platform, dispatcher, agent->background(), installer);
  PanelWindows windows(platform.panels);
  UpdateWindow updateWindow(platform, windows, updateModel);
  UpdateCheck updateCheck(platform, dispatcher, agent->background(), updateWindow);

  std::string lastStatus;
  AppDelegate delegate(dispatcher, {.zidaz = *agent,
                                    .softVolume = softVolume,
                                    .power = power,
                                    .history = health.history(),
                                    .input = input,
                                    .notifications = notifications,
                                    .desk = *desk,
                                    .arguments = arguments,
                                    .runFor = [&dispatcher](double seconds) { dispatcher.runFor(seconds); },
                                    .onStatus =
                                        [&lastStatus](const std::string& text) {
                                          if (text == lastStatus) return;
                                          lastStatus = text;
                                          std::printf("%s\n", text.c_str());
                                          std::fflush(stdout);
                                        },
                                    .resetAccessibility = [&platform] { resetAccessibilityPermission(platform); },

                                    .updates = &updateCheck});
  TerminalAsker asker({standIn.panels, standIn.alerts, standIn.statusBar}, dispatcher.main().executor());
  platform.application.setAccessoryPolicy();
  // The launch runs once the event loop turns, as the application's did-finish-launching does.
  dispatcher.main().async([&delegate] { delegate.applicationDidFinishLaunching(); });

  asio::signal_set signals(dispatcher.main().executor(), SIGINT, SIGTERM);
  signals.async_wait([&dispatcher](const std::error_code& error, int) {
    if (!error) dispatcher.stop();
  });
  // Linux tells the agent nothing of a Mac's sleep: `kill -USR1` stands in for a wake.
  asio::signal_set wakes(dispatcher.main().executor(), SIGUSR1);
  std::function<void()> awaitWake = [&wakes, &standIn, &awaitWake] {
    wakes.async_wait([&standIn, &awaitWake](const std::error_code& error, int) {
      if (error) return;
      logLine("stand-in: the Mac woke from sleep");
      standIn.wakeObserver.wake();
      awaitWake();
    });
  };
  awaitWake();
  dispatcher.run();
  // Work still running on the pool ends before the objects it uses are destroyed.
  dispatcher.shutdown();
  return 0;
}
