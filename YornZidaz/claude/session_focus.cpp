// Bringing a Claude Code session to the front, and typing a reply into a
// session of the Claude desktop app.

#include "claude/claude_sessions.h"

#include "base/digits.h"
#include "base/dispatch.h"
#include "base/text.h"
#include "claude/session_values.h"
#include "platform/accessibility.h"
#include "platform/tool_runner.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"

namespace zidaz {

using namespace session_values;

namespace {

// The session's own process and at most seven ancestors.
constexpr int kFocusPasses = 8;
// `ps` gets this long; a run that reaches it counts as a failed launch.
constexpr double kParentLookupLimit = 2;
// The bring-forward wait, the pause before typing and the confirmation wait.
constexpr int kForwardPolls = 14;
constexpr int kConfirmPolls = 20;
constexpr double kPollPause = 0.3;
constexpr double kBeforeTyping = 0.4;

constexpr char kNothingToSend[] = "There is nothing to send to that session.";
constexpr char kNotDesktop[] = "That session does not run in the Claude app, so it cannot be typed into from here.";
constexpr char kTypingOff[] =
    "Typing is turned off in the Vantrel Zidaz menu on the Mac, so the session was not sent anything.";
constexpr char kNoTrust[] = "Typing into a session needs Accessibility permission on the Mac.";
constexpr char kLocked[] = "The Mac is locked. Unlock it to reply to a session.";
constexpr char kNotForward[] =
    "The Mac could not bring that session to the front, so nothing was typed. Nothing was sent to that session.";
constexpr char kNotReceived[] =
    "The reply was typed on the Mac, but that session does not show it as received. Look at the session on the Mac.";

std::optional<RunningApplication> runningApp(const Workspace& workspace, int32_t pid) {
  for (RunningApplication& app : workspace.runningApplications())
    if (app.pid == pid && !app.terminated) return std::move(app);
  return std::nullopt;
}

// The parent of a process through `ps -o ppid= -p <pid>`; none when it could not be told.
std::optional<int32_t> parentOf(const ClaudeSessions::MacReach& mac, int32_t pid) {
  ToolResult run = mac.tools.run({.executable = mac.ps,
                                  .arguments = {"-o", "ppid=", "-p", std::to_string(pid)},
                                  .timeLimit = kParentLookupLimit});
  if (!run.launched || run.timedOut) return std::nullopt;
  const std::string text = isValidUTF8(run.output) ? trimUnicodeWhitespace(run.output) : std::string();
  return parseInteger<int32_t>(text);
}

}  // namespace

std::optional<std::string> ClaudeSessions::hostSessionId(std::string_view id) const {
  for (const JSONObject& entry : registry()) {
    if (stringField(entry, "sessionId") != id) continue;
    auto host = stringField(entry, "hostSessionId");
    if (host && isLocalHostId(*host)) return host;
    return std::nullopt;  // later entries with the same id are not looked at
  }
  return std::nullopt;
}

bool ClaudeSessions::focus(const MacReach& mac, std::string_view id) const {
  // A local host id holds only letters, digits, "-" and "_": the link needs no escaping.
  if (auto host = hostSessionId(id)) return mac.workspace.openURL(kDesktopLinkPrefix + *host);

  std::optional<int32_t> pid;
  for (const JSONObject& entry : registry()) {
    if (stringField(entry, "sessionId") != id) continue;
    pid = int32Value(member(entry, "pid"));
    break;
  }
  if (!pid) return false;
  for (int pass = 1;; ++pass) {
    auto app = runningApp(mac.workspace, *pid);
    if (app && app->activationPolicy == RunningApplication::Policy::regular) {
      // It may have quit since the list was read.
      app = runningApp(mac.workspace, *pid);
      if (!app) return false;
      if (app->bundleURL) {
        mac.workspace.openApplication(*app->bundleURL, OpenConfiguration{}, nullptr);
        return true;
      }
      return mac.workspace.activate(app->pid, true);
    }
    auto parent = parentOf(mac, *pid);
    if (!parent || pass == kFocusPasses || *parent <= 1) return false;
    pid = parent;
  }
}

std::optional<std::string> ClaudeSessions::openInDesktopApp(const MacReach& mac, const std::string& host) {
  if (!mac.defaults.boolean("input.allowed").value_or(true)) return kTypingOff;
  if (!mac.accessibility.isTrusted()) return kNoTrust;
  if (mac.isScreenLocked()) return kLocked;
  mac.workspace.openURL(kDesktopLinkPrefix + host);
  return std::nullopt;
}

bool ClaudeSessions::isDesktopAppFrontmost(const Workspace& workspace) {
  for (const RunningApplication& app : workspace.runningApplications())
    if (app.active && !app.terminated) return app.bundleID == kDesktopBundle;
  return false;
}

void ClaudeSessions::typeReply(const MacReach& mac, std::string_view words, std::function<void(bool completed)> done) {
  Workspace& workspace = mac.workspace;
  mac.typing(replySteps(words), [&workspace] { return isDesktopAppFrontmost(workspace); }, std::move(done));
}

std::optional<std::string> ClaudeSessions::reply(const MacReach& mac, std::string_view id, std::string_view text) {
  const std::string words = trimUnicodeWhitespace(text);
  if (words.empty()) return kNothingToSend;
  const std::optional<std::string> found = hostSessionId(id);
  if (!found) return kNotDesktop;
  const std::string& host = *found;

  std::optional<std::string> refused;
  if (!mac.dispatcher.syncMain([&] { refused = openInDesktopApp(mac, host); })) return kNotForward;
  if (refused) return refused;

  // The link is opened once; then the app gets about 4.2 s to show the session.
  bool forward = false;
  for (int poll = 0; poll < kForwardPolls && !forward; ++poll) {
    mac.dispatcher.sleep(kPollPause);
    bool frontmost = false;
    mac.dispatcher.syncMain([&] { frontmost = isDesktopAppFrontmost(mac.workspace); });
    forward = frontmost && isFocusedInDesktopApp(host);
  }
  if (!forward) return kNotForward;

  mac.dispatcher.sleep(kBeforeTyping);
  const double before = desktopNumber("latestUserFrameAt", host).value_or(0);
  // Look again just before typing: in the pause another session or another app may have come
  // forward, and text typed blind would land there (a terminal would run it).
  if (!isFocusedInDesktopApp(host)) return kNotForward;
  enum class Typed { notStarted, stopped, completed };
  Typed typed = Typed::notStarted;
  const bool waited = mac.dispatcher.awaitMain([&](const Task& done) {
    if (!isDesktopAppFrontmost(mac.workspace)) {
      done();
      return;
    }
    typeReply(mac, words, [&typed, done](bool completed) {
      typed = completed ? Typed::completed : Typed::stopped;
      done();
    });
  });
  if (!waited || typed == Typed::notStarted) return kNotForward;
  // Another app came forward midway: the rest, and the Return, were not typed.
  if (typed == Typed::stopped) return kNotReceived;

  for (int poll = 0; poll < kConfirmPolls; ++poll) {
    mac.dispatcher.sleep(kPollPause);
    auto latest = desktopNumber("latestUserFrameAt", host);
    if (latest && *latest > before) return std::nullopt;
  }
  return kNotReceived;
}

}  // namespace zidaz
