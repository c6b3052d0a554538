// The entry and the composition root: it reads the command line and the
// environment once, builds the dispatcher, the platform (StandInPlatform: the
// stand-in Mac with this machine behind it) and the agent, and hands out
// references. Nothing else reads the environment.

#include "app/render_windows.h"
#include "base/dispatch.h"
#include "base/log.h"
#include "base/notification_center.h"
#include "claude/claude_sessions.h"
#include "cleanup/space_map.h"
#include "cleanup/storage_scan.h"
#include "controls/brightness.h"
#include "controls/soft_volume.h"
#include "health/mac_health.h"
#include "health/simulators.h"
#include "platform/platform.h"
#include "platform/standin/standin_platform.h"
#include "platform/standin/terminal_asker.h"
#include "zidaz/entry_switches.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/zidaz.h"

#include <asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// The review renderer: the platform (the stand-in Mac of YORNZIDAZ_MAC, nothing
// of this machine behind it, user defaults in memory, a journal that prints
// nothing) and no agent, so nothing listens and no support folder appears.
// Nothing is printed; the status is 0 whatever was written.
int renderWindowsAndExit(const std::string& argument) {
  using namespace zidaz;
  std::error_code error;
  std::filesystem::path folder = std::filesystem::absolute(argument, error);
  if (error) folder = argument;
  AsioDispatcher dispatcher;
  const Journal::Options journal{.file = environmentPath("YORNZIDAZ_JOURNAL"), .echoToLog = false};
  StandInPlatform standIn(dispatcher.clock(), {.home = environmentPath("HOME").value_or("/"),
                                               .descriptionFile = environmentPath("YORNZIDAZ_MAC"),
                                               .journal = journal,
                                               .onTerminate = [&dispatcher] { dispatcher.stop(); }});
  renderWindows(folder, standIn.platform, [&dispatcher](double seconds) { dispatcher.runFor(seconds); });
  dispatcher.shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zidaz;

  const std::vector<std::string> arguments(argv, argv + argc);
  const EntryChoice choice = chooseEntry(arguments);
  if (choice.mode == EntryChoice::Mode::selfTest) {
    logLine("the self-report is not part of this build yet");
    return 1;
  }
  if (choice.mode == EntryChoice::Mode::renderWindows) return renderWindowsAndExit(choice.folder);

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
                           .thisMachine = true});
  Platform& platform = standIn.platform;

  auto desk = PairingDesk::make(dispatcher, platform.panels, platform.application, platform.hostNames);
  NotificationCenter notifications;
  MacHealth health(platform, dispatcher);
  DisplayBrightness displays(platform, dispatcher);
  ClaudeSessions sessions(platform.home, dispatcher.clock(), platform.processProbe);
  SpaceMap spaceMap(platform, dispatcher);
  StorageScan storage(platform, dispatcher, [&health] { return health.simulators().unavailableCount(); });
  SoftVolume softVolume(platform, dispatcher.main(), &notifications);
  auto agent = Zidaz::make(platform, dispatcher, *desk,
                           {.notifications = &notifications,
                            .health = &health,
                            .history = &health.history(),
                            .activity = &health.activity(),
                            .simulators = &health.simulators(),
                            .sessions = &sessions,
                            .spaceMap = &spaceMap, .storage = &storage, .displays = &displays, .softVolume = &softVolume});

  if (choice.mode == EntryChoice::Mode::pairingLink) {
    std::printf("%s\n", agent->pairingLink().c_str());
    return 0;
  }

  // A speaker turned down in software stays down across launches, when the permission is already there.
  softVolume.recoverAtLaunch();

  std::string lastStatus;
  agent->onStatus = [&lastStatus](const std::string& text) {
    if (text == lastStatus) return;
    lastStatus = text;
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  };

  TerminalAsker asker(standIn.panels, dispatcher.main().executor());
  platform.application.setAccessoryPolicy();
  // The hook token and the Claude Code hook script with the current port, before anything listens.
  const std::string& hookToken = agent->config().ensureHookToken(platform.supportFolder());
  agent->prompts().hook().writeScript(agent->config().port, hookToken);
  // The health history loads its file and starts sampling before the listeners start.
  health.history().start();
  agent->start();
  agent->watchNetwork();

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
