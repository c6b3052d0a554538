#include "app/setup_checks.h"

#include "claude/claude_hook.h"
#include "controls/media_permission.h"
#include "platform/accessibility.h"
#include "platform/login_items.h"
#include "platform/platform.h"
#include "platform/privacy.h"
#include "platform/user_defaults.h"
#include "zidaz/input/input_performer.h"
#include "zidaz/mac_restart.h"

#include <filesystem>

namespace zidaz {

SetupChecks::SetupChecks(Platform& platform, const ClaudeHook& hook, Queue& main)
    : platform_(platform), hook_(hook), timer_(main) {
  refresh();
  timer_.start(kInterval, [this] { tick(); });
}

void SetupChecks::tick() {
  // The timer belongs to the checks, so no tick outlives them.
  timer_.start(kInterval, [this] { tick(); });
  refresh();
}

void SetupChecks::refresh() {
  UserDefaults& defaults = platform_.defaults;
  control = platform_.accessibility.isTrusted();
  claude = hook_.isInstalled();
  std::error_code ignored;
  claudeUsed = std::filesystem::symlink_status(platform_.home / ".claude", ignored).type() !=
               std::filesystem::file_type::not_found &&
               !ignored;
  login = platform_.loginItems.mainAppStatus() == LoginItems::Status::enabled;
  input = isInputAllowed(defaults);
  restart = defaults.boolean("restart.allowed") == true;
  // The Apple-event probe is made only when restarts are allowed.
  restartReady = restart && restartPermissionState(platform_.appleEvents) == "ready";
  bool anyFolder = false;
  if (auto folders = defaults.list("cleanup.folders")) {
    bool allTexts = true;
    for (const auto& name : *folders) allTexts = allTexts && name.is_string();
    anyFolder = allTexts && !folders->empty();
  }
  cleanup = defaults.boolean("cleanup.answered") == true && anyFolder;
  media = mediaPermissionDone(platform_);
  // One preflight gives both sound flags, so they are never both true.
  const int capture = platform_.privacy.audioCaptureAccess();
  sound = capture == Privacy::kGranted;
  soundRefused = capture == Privacy::kDenied;
  if (onRefresh) onRefresh();
}

}  // namespace zidaz
