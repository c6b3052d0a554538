#include "app/status_menu.h"

#include "app/install_location.h"
#include "app/update_check.h"
#include "app/updates.h"
#include "base/file_io.h"
#include "base/log.h"
#include "claude/claude_hook.h"
#include "platform/accessibility.h"
#include "platform/alerts.h"
#include "platform/apple_events.h"
#include "platform/application.h"
#include "platform/login_items.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"
#include "zidaz/input/input_performer.h"
#include "zidaz/mac_restart.h"
#include "zidaz/zidaz.h"
#include "zidaz/zidaz_config.h"

#include <algorithm>

namespace zidaz {

namespace {

constexpr char kRestartKey[] = "restart.allowed";
constexpr char kInputKey[] = "input.allowed";
constexpr char kAccessibilityPane[] = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
constexpr char kAutomationPane[] = "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";

constexpr char kHookInformative[] =
    "This adds a hook to ~/.claude/settings.json (a backup is kept beside it). When Claude Code asks for permission "
    "or asks you a question and Vantrel is open on your paired iPad/iPhone, it appears there to answer.\n\n"
    "If Vantrel is not open, or you do not answer in time (40 seconds for a permission, a few minutes for a "
    "question), Claude asks on the Mac as usual. Anyone who can use your paired iPad/iPhone can then approve "
    "Claude's actions on this Mac.";
constexpr char kDisconnectMessage[] = "Disconnect all iPads and iPhones?";
constexpr char kDisconnectInformative[] =
    "Every iPad and iPhone paired with this Mac, simulators included, is disconnected and goes back to its setup. "
    "Pair the ones you want again afterwards: they find this Mac by themselves, or use Pair an iPad/iPhone.";

MenuItem label(std::string title) { return {.title = std::move(title), .enabled = false}; }

MenuItem choice(std::string title, std::function<void()> action, bool on = false) {
  return {.title = std::move(title), .on = on, .action = std::move(action)};
}

}  // namespace

StatusMenu::StatusMenu(Zidaz& zidaz, InputPerformer& input, Queue& queue, UpdateCheck* updates)
    : zidaz_(zidaz),
      input_(input),
      queue_(queue),
      version_(Updates::currentVersion(zidaz.platform().application)),
      updates_(updates),
      hasFeed_(updates && updates->feedURL().has_value()) {}

StatusMenu::~StatusMenu() = default;

std::vector<MenuItem> StatusMenu::items() {
  auto act = [self = this](void (StatusMenu::*action)()) { return [self, action] { (self->*action)(); }; };

  std::vector<MenuItem> menu;
  menu.push_back(label(version_.empty() ? "Vantrel Zidaz" : "Vantrel Zidaz " + version_));
  menu.push_back(label(statusLine_));
  MenuItem warning = choice("Allow Keyboard and Window Control…", act(&StatusMenu::allowMediaKeys));
  warning.symbol = "exclamationmark.triangle.fill";
  warning.hidden = trusted_;
  menu.push_back(std::move(warning));
  if (updates_) {
    MenuItem update = choice(updateTitle_, act(&StatusMenu::showUpdate));
    update.symbol = "arrow.down.circle.fill";
    update.hidden = updateHidden_;
    menu.push_back(std::move(update));
  }
  auto showSetup = [self = this] {
    if (self->setup_.showSetup) self->setup_.showSetup();
  };
  MenuItem continueSetup = choice("Continue Setup…", showSetup);
  continueSetup.symbol = "list.bullet.circle.fill";
  continueSetup.hidden = setupHidden_;
  menu.push_back(std::move(continueSetup));
  menu.push_back(MenuItem::separatorItem());
  menu.push_back(label(devices_.empty() ? "No iPad/iPhone connected right now" : "Connected:"));
  for (const auto& name : devices_) {
    MenuItem row = label("    " + name);
    row.symbol = name.find("Simulator") != std::string::npos ? "macbook" : "ipad.landscape";
    menu.push_back(std::move(row));
  }
  menu.push_back(choice("Pair an iPad/iPhone…", [self = this] {
    if (self->setup_.showPairing) self->setup_.showPairing();
  }));
  menu.push_back(choice("Get Vantrel for iPad and iPhone…", act(&StatusMenu::openAppStore)));
  menu.push_back(MenuItem::separatorItem());

  MenuItem can = {.title = "Your iPad/iPhone Can"};
  can.submenu.push_back(choice("Use the Trackpad and Keyboard", act(&StatusMenu::toggleInput), inputAllowed_));
  can.submenu.push_back(choice("Answer Claude Code Prompts", act(&StatusMenu::toggleHook), hookInstalled_));
  can.submenu.push_back(choice("Restart This Mac", act(&StatusMenu::allowRestart), restartAllowed_));
  can.submenu.push_back(MenuItem::separatorItem());
  can.submenu.push_back(choice("Keyboard and Window Control", act(&StatusMenu::allowMediaKeys), trusted_));
  menu.push_back(std::move(can));

  MenuItem settings = {.title = "Settings"};
  settings.submenu.push_back(choice("Open at Login", act(&StatusMenu::toggleLogin), opensAtLogin_));
  if (hasFeed_)
    settings.submenu.push_back(
        choice("Check for Updates Automatically", act(&StatusMenu::toggleAutoUpdates), automaticUpdates_));
  settings.submenu.push_back(MenuItem::separatorItem());
  settings.submenu.push_back(choice("Edit Actions…", act(&StatusMenu::openConfig)));
  settings.submenu.push_back(choice("Run Setup Again…", showSetup));
  settings.submenu.push_back(MenuItem::separatorItem());
  settings.submenu.push_back(choice("Disconnect All iPads and iPhones…", act(&StatusMenu::disconnectAll)));
  menu.push_back(std::move(settings));
  menu.push_back(MenuItem::separatorItem());

  if (hasFeed_) menu.push_back(choice("Check for Updates…", act(&StatusMenu::checkForUpdates)));
  MenuItem quitItem = choice("Quit Vantrel Zidaz", act(&StatusMenu::quit));
  quitItem.key = "q";
  menu.push_back(std::move(quitItem));
  return menu;
}

void StatusMenu::menuWillOpen() {
  Platform& platform = zidaz_.platform();
  const double now = zidaz_.dispatcher().clock().now();
  devices_.clear();
  for (const auto& [name, heard] : zidaz_.devices())
    if (now - heard < kRecentSeconds) devices_.push_back(name);
  // Plain byte order: upper case before lower case, not localised.
  std::sort(devices_.begin(), devices_.end());
  trusted_ = platform.accessibility.isTrusted();
  reloadActions();
  hookInstalled_ = zidaz_.prompts().hook().isInstalled();
  opensAtLogin_ = platform.loginItems.mainAppStatus() == LoginItems::Status::enabled;
  restartAllowed_ = platform.defaults.boolean(kRestartKey) == true;
  inputAllowed_ = isInputAllowed(platform.defaults);
  // Shown while setup is unfinished, and while the setup window is open.
  setupHidden_ = platform.defaults.boolean("setup.done") == true && !(setup_.isShowing && setup_.isShowing());
  if (updates_) automaticUpdates_ = updates_->isAutomatic();
}

void StatusMenu::pendingReleaseChanged(const std::optional<std::string>& version) {
  // Hiding leaves the last title in place.
  updateHidden_ = !version;
  if (version) updateTitle_ = "Update to " + *version + "…";
}

void StatusMenu::showUpdate() {
  if (updates_) updates_->showUpdate();
}

void StatusMenu::checkForUpdates() {
  if (updates_) updates_->checkForUpdates();
}

void StatusMenu::toggleAutoUpdates() {
  if (updates_) updates_->toggleAutoUpdates();
}

// Custom actions edited in config.json take effect at the next opening. The file is only read: one
// that is missing, unreadable or does not decode leaves the agent's actions and the file as they are,
// so a typo made while editing never costs the pairing key, the hook token or the actions.
void StatusMenu::reloadActions() {
  const auto file = ZidazConfig::fileURL(zidaz_.platform().supportFolder());
  const auto text = readFile(file);
  const auto json = text ? parseJSON(*text) : std::nullopt;
  auto read = json ? ZidazConfig::fromJSON(*json) : std::nullopt;
  if (!read) {
    logLine("config.json could not be read again; the custom actions stay as they were");
    return;
  }
  zidaz_.config().actions = std::move(read->actions);
}

void StatusMenu::showStatus(const std::string& text) { statusLine_ = text; }

void StatusMenu::allowMediaKeys() {
  Platform& platform = zidaz_.platform();
  if (platform.accessibility.isTrusted())
    platform.workspace.openURL(kAccessibilityPane);
  else
    platform.accessibility.prompt();
}

void StatusMenu::toggleHook() {
  Platform& platform = zidaz_.platform();
  platform.application.activate();
  const ClaudeHook& hook = zidaz_.prompts().hook();
  if (hook.isInstalled()) {
    if (auto removed = hook.remove(); !removed) failed(kHookFailed, removed.error());
    return;
  }
  std::weak_ptr<int> alive = alive_;
  platform.alerts.show({kHookQuestion, kHookInformative, {"Add the hook", "Cancel"}}, [this, alive](size_t button) {
    if (alive.expired() || button != 0) return;
    if (auto installed = zidaz_.prompts().hook().install(); !installed) failed(kHookFailed, installed.error());
  });
}

void StatusMenu::toggleInput() {
  Platform& platform = zidaz_.platform();
  const bool wasAllowed = isInputAllowed(platform.defaults);
  platform.defaults.set(kInputKey, !wasAllowed);
  // A mouse button the trackpad still holds is let go once input is off.
  if (wasAllowed) input_.releaseHeldButton();
}

void StatusMenu::toggleLogin() {
  Platform& platform = zidaz_.platform();
  const bool on = platform.loginItems.mainAppStatus() != LoginItems::Status::enabled;
  if (auto error = setOpenAtLogin(platform, on))
    failed("Could not change whether Vantrel Zidaz opens at login", *error);
}

void StatusMenu::allowRestart() {
  Platform& platform = zidaz_.platform();
  if (platform.defaults.boolean(kRestartKey) == true) {
    platform.defaults.set(kRestartKey, false);
    return;
  }
  platform.defaults.set(kRestartKey, true);
  std::weak_ptr<int> alive = alive_;
  Queue& main = zidaz_.dispatcher().main();
  queue_.async([alive, &platform, &main] {
    // The system's consent question blocks until the user answers, so it is asked off main.
    if (restartPermissionState(platform.appleEvents) == "asks")
      platform.appleEvents.askToAutomate(kLoginWindow, "aevt", "rest");
    if (restartPermissionState(platform.appleEvents) != "refused") return;
    main.async([alive, &platform] {
      if (alive.expired()) return;
      platform.application.activate();
      platform.alerts.show(
          {"macOS is not letting Vantrel Zidaz restart this Mac",
           "Open System Settings, then Privacy & Security, then Automation, and turn on System Events or loginwindow "
           "under Vantrel Zidaz.",
           {"Open System Settings", "Not now"}},
          [&platform](size_t button) {
            if (button == 0) platform.workspace.openURL(kAutomationPane);
          });
    });
  });
}

void StatusMenu::openAppStore() { zidaz_.platform().workspace.openURL(kCompanionAppStoreURL); }

void StatusMenu::openConfig() {
  zidaz_.platform().workspace.openURL("file://" + ZidazConfig::fileURL(zidaz_.platform().supportFolder()).string());
}

void StatusMenu::disconnectAll() {
  Platform& platform = zidaz_.platform();
  platform.application.activate();
  std::weak_ptr<int> alive = alive_;
  platform.alerts.show({kDisconnectMessage, kDisconnectInformative, {"Disconnect All", "Cancel"}},
                       [this, alive](size_t button) {
                         if (alive.expired() || button != 0) return;
                         // The key could not be saved: say so, rather than nothing.
                         if (auto reset = zidaz_.resetPairing(); !reset)
                           zidaz_.platform().alerts.show({kDisconnectMessage, reset.error(), {"OK"}}, nullptr);
                       });
}

void StatusMenu::quit() { zidaz_.platform().application.terminate(); }

void StatusMenu::failed(const char* message, const std::string& informative) {
  zidaz_.platform().alerts.show({message, informative, {"OK"}}, nullptr);
}

}  // namespace zidaz
