#include "zidaz/hubs/claude_hub.h"

#include "base/log.h"
#include "claude/claude_sessions.h"
#include "claude/prompt_center.h"
#include "controls/windows.h"
#include "platform/path_map.h"
#include "platform/platform.h"

#include <filesystem>

namespace zidaz::claude_hub {

std::optional<HTTPResponse> needsSessionID(const RouteCall& call) {
  if (!queryValue(call.query, "id")) return HTTPResponse::error(400, "session needs an id");
  return std::nullopt;
}

RouteWork session(const RouteCall& call) {
  ClaudeSessions& sessions = *call.hub.components.sessions;
  PromptCenter& prompts = call.hub.prompts;
  return [&sessions, &prompts, id = call.query.at("id")]() -> RouteFinish {
    std::optional<JSONObject> detail = sessions.detail(id);
    return [&prompts, id, detail = std::move(detail)]() mutable {
      // Prompts of an ended session may still be held; the session is gone all the same.
      if (!detail) return HTTPResponse::error(404, "That session has ended.");
      JSON held = JSON::array();
      for (const JSON& prompt : prompts.pendingList())
        if (stringField(prompt, "sessionId") == id) held.push_back(prompt);
      (*detail)["prompts"] = std::move(held);
      return HTTPResponse::json(200, {{"ok", true}, {"session", std::move(*detail)}});
    };
  };
}

std::optional<HTTPResponse> prompts(const RouteCall& call) {
  JSONObject answer = {{"ok", true}, {"prompts", call.hub.prompts.pendingList()}};
  if (ClaudeSessions* sessions = call.hub.components.sessions) answer["sessions"] = sessions->summaries();
  return HTTPResponse::json(200, answer);
}

namespace {
constexpr const char* kPromptGone = "That question has already been answered or has timed out.";
}  // namespace

// The device needs longer; the prompt waits up to 60 s more, within its limit.
ActionOutcome promptHold(const ActionCall& call) {
  if (!call.body.name || !call.hub.prompts.hold(*call.body.name)) return ActionOutcome::error(404, kPromptGone);
  return ActionOutcome::state();
}

// 2 gives the prompt back to the Mac, 0 denies, any other value allows.
ActionOutcome promptAnswer(const ActionCall& call) {
  if (!call.body.name || !call.body.value) return ActionOutcome::error(400, "prompt.answer needs a prompt and a value");
  const int64_t value = *call.body.value;
  PromptCenter& prompts = call.hub.prompts;
  bool found = false;
  if (value == 2) {
    found = prompts.pass(*call.body.name);
  } else {
    // Values outside the three the device sends still allow, as they always have; the log shows a device that sends them.
    if (value != 0 && value != 1) logLine("prompt.answer value " + std::to_string(value) + " taken as allow");
    found = prompts.answer(*call.body.name, value != 0, call.body.answers);
  }
  if (!found) return ActionOutcome::error(404, kPromptGone);
  return ActionOutcome::state();
}

namespace {

ClaudeSessions::MacReach macReach(const Hub& hub) {
  Platform& platform = hub.platform;
  return {.dispatcher = hub.dispatcher,
          .workspace = platform.workspace,
          .tools = platform.tools,
          .ps = platform.paths.tool("/bin/ps"),
          .accessibility = platform.accessibility,
          .defaults = platform.defaults,
          .isScreenLocked = [&platform] { return isScreenLocked(platform.windowServer); },
          .typing = hub.components.typing};
}

}  // namespace

ActionOutcome sessionFocus(const ActionCall& call) {
  if (!call.body.name || !call.hub.components.sessions->focus(macReach(call.hub), *call.body.name))
    return ActionOutcome::error(404, "Could not find the app that session runs in.");
  return ActionOutcome::state();
}

ActionStep sessionReply(const ActionCall& call) {
  if (!call.body.name || !call.body.text)
    return ActionOutcome::error(400, "session.reply needs a session and the words to send");
  return DeferredWork([&hub = call.hub, id = *call.body.name, text = *call.body.text] {
    std::optional<std::string> error = hub.components.sessions->reply(macReach(hub), id, text);
    if (error) return ActionOutcome::error(400, *error);
    return ActionOutcome::state();
  });
}

JSON sessionsKey(const Hub& hub) { return hub.components.sessions->list(); }

JSON promptsKey(const Hub& hub) { return hub.prompts.pendingList(); }

JSON hookInstalledKey(const Hub& hub) { return hub.prompts.hook().isInstalled(); }

JSON claudeCodeKey(const Hub& hub) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(hub.platform.home / ".claude", ignored));
}

}  // namespace zidaz::claude_hub
