#pragma once

// Held Claude Code permission prompts. The hook script posts each permission
// request to the agent; while a paired device is likely watching, the prompt
// centre keeps that connection open, shows the request to the device, and
// writes the hook reply when the device answers or the prompt's deadline
// passes. Otherwise it answers at once with an empty body and Claude Code asks
// on the Mac as usual. Everything here runs on the main queue, and the centre is
// destroyed there (or after the loop has stopped). Each prompt owns its expiry
// timer, so the timer of a prompt that is answered, or that goes with the
// centre, never fires.

#include "base/dispatch.h"
#include "base/encoding.h"
#include "base/json.h"
#include "claude/claude_hook.h"
#include "http/http_message.h"

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidaz {

// The one-line text the device shows for a prompt: a question's first question,
// else the command, the file path or the URL, else the tool input as compact
// JSON; at most 400 characters and "…". `toolInput` may be any JSON value (null when absent).
std::string promptSummary(std::string_view tool, const JSON& toolInput);

class PromptCenter {
 public:
  using Reply = std::function<void(HTTPResponse)>;
  using Answers = std::map<std::string, std::string>;
  enum class Decision { deny, allow, pass };

  // A hook request is held only when a device made a verified request less than this long ago.
  static constexpr double kWatchSeconds = 12;
  // How long an ordinary permission prompt waits for the device (`waitSeconds`).
  static constexpr double kWaitSeconds = 40;
  // How long a question of the AskUserQuestion tool waits.
  static constexpr double kQuestionWaitSeconds = 90;
  // A prompt's limit stays this far inside Claude Code's hook timeout ...
  static constexpr double kHookTimeoutMargin = 8;
  // ... is never shorter than this, unless the hook timeout itself is ...
  static constexpr double kShortestLimit = 20;
  // ... and ends before the script's own curl limit, so the reply still finds curl waiting.
  static constexpr double kLongestLimit = ClaudeHook::kScriptTimeLimit - 3;

  static std::shared_ptr<PromptCenter> make(Dispatcher& dispatcher, ClaudeHook hook);
  PromptCenter(const PromptCenter&) = delete;
  PromptCenter& operator=(const PromptCenter&) = delete;

  // POST "/v1/hook/permission" after its loopback and token check: holds the
  // request as a prompt, or answers at once with the empty reply.
  void handleHookRequest(const Bytes& body, Reply reply);

  // The device form of every held prompt, in arrival order.
  JSON pendingList() const;

  // Moves a prompt's deadline to 60 s from now, never earlier and never past its limit.
  bool hold(const std::string& id);
  // Gives the prompt back to the Mac (empty reply).
  bool pass(const std::string& id);
  // Allows or denies; answers reach Claude Code only with an allowed AskUserQuestion.
  bool answer(const std::string& id, bool allow, const std::optional<Answers>& answers);
  // Ends the prompt with exactly one reply; false when no prompt has this id.
  bool resolve(const std::string& id, Decision decision, const std::optional<Answers>& answers);

  // The time of the latest verified request of any paired device.
  double lastSeenByDevice() const { return lastSeenByDevice_; }
  void setLastSeenByDevice(double time) { lastSeenByDevice_ = time; }

  // The name of a running Claude Code session by its id, from the session registry.
  using SessionNames = std::function<std::optional<std::string>(const std::string& sessionId)>;
  void setSessionNames(SessionNames lookup) { sessionNames_ = std::move(lookup); }

  const ClaudeHook& hook() const { return hook_; }

  // The body of the empty reply: nothing, status 200.
  static HTTPResponse emptyReply();

 private:
  PromptCenter(Dispatcher& dispatcher, ClaudeHook hook);

  // One held hook request.
  struct Pending {
    std::string id;
    std::string tool;
    std::string summary;
    std::string project;
    std::optional<std::string> session;
    std::optional<std::string> sessionId;
    JSON input;
    // Monotonic readings, so that a clock set after a wake neither shortens nor stretches a prompt.
    double deadline = 0;
    double limit = 0;
    Reply reply;
    Timer expiry;

    JSON json(double monotonicNow) const;
  };

  Pending* find(const std::string& id);
  // (Re)starts the prompt's timer, which passes the prompt back at its deadline.
  void scheduleExpiry(Pending& prompt);

  Dispatcher& dispatcher_;
  ClaudeHook hook_;
  std::vector<Pending> pending_;
  double lastSeenByDevice_ = -std::numeric_limits<double>::infinity();
  SessionNames sessionNames_;  // none: prompts carry only the session id
};

}  // namespace zidaz
