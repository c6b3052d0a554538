// The review renderer ("--render-windows FOLDER"), which the agent's own
// executable hands over to: it draws the windows into PNG files and exits. The
// platform is the stand-in Mac of YORNZIDAZ_MAC with nothing of this machine
// behind it, user defaults in memory and a journal that prints nothing; there is
// no agent, so nothing listens and no support folder appears. Nothing is
// printed; the status is 0 whatever was written.

#include "app/render_windows.h"
#include "app/setup_view.h"
#include "base/dispatch.h"
#include "base/log.h"
#include "claude/claude_hook.h"
#include "platform/platform.h"
#include "platform/standin/standin_platform.h"
#include "zidaz/entry_switches.h"
#include "zidaz/input/input_performer.h"
#include "zidaz/trust/pairing_desk.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

std::optional<std::filesystem::path> environmentPath(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

int renderWindowsAndExit(const std::string& argument) {
  using namespace zidaz;
  std::error_code noDirectory;
  std::filesystem::path current = std::filesystem::current_path(noDirectory);
  if (noDirectory) current = "/";
  const std::filesystem::path folder = windowsFolder(argument, current);
  AsioDispatcher dispatcher;
  const Journal::Options journal{.file = environmentPath("YORNZIDAZ_JOURNAL"), .echoToLog = false};
  StandInPlatform standIn(dispatcher.clock(), {.home = environmentPath("HOME").value_or("/"),
                                               .descriptionFile = environmentPath("YORNZIDAZ_MAC"),
                                               .journal = journal,
                                               .onTerminate = [&dispatcher] { dispatcher.stop(); }});
  // The setup pages show this Mac's permissions with an empty desk, as a fresh launch would.
  Platform& platform = standIn.platform;
  auto desk = PairingDesk::make(dispatcher, platform.panels, platform.application, platform.hostNames);
  const ClaudeHook hook(platform.home, platform.supportFolder());
  InputPerformer input(platform, dispatcher);
  auto work = dispatcher.makeConcurrentQueue("yorn.zidaz.work");
  const SetupView::Context setup{
      .platform = platform, .dispatcher = dispatcher, .work = *work, .desk = *desk, .hook = hook, .input = input};
  renderWindows(folder, platform, [&dispatcher](double seconds) { dispatcher.runFor(seconds); }, &setup);
  dispatcher.shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zidaz;
  const EntryChoice choice = chooseEntry(std::vector<std::string>(argv, argv + argc));
  if (choice.mode != EntryChoice::Mode::renderWindows) {
    logLine("usage: yornzidaz-render --render-windows FOLDER");
    return 2;
  }
  return renderWindowsAndExit(choice.folder);
}
