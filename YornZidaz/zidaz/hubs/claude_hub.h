#pragma once

// Claude Code in the hubs: the held permission prompts and the sessions.

#include "zidaz/hubs/action_table.h"
#include "zidaz/hubs/route_table.h"

namespace zidaz::claude_hub {

// GET "/v1/session": 400 "session needs an id" without one.
std::optional<HTTPResponse> needsSessionID(const RouteCall& call);
// The session's detail from its transcript (work queue), joined on main with its held prompts.
RouteWork session(const RouteCall& call);
// GET "/v1/prompts": the held prompts and, with the session monitor, the session summaries.
std::optional<HTTPResponse> prompts(const RouteCall& call);

// "prompt.hold" and "prompt.answer".
ActionOutcome promptHold(const ActionCall& call);
ActionOutcome promptAnswer(const ActionCall& call);

// "session.focus" on main: 404 when the session's app cannot be found. "session.reply" on the work
// queue: 400 without a session and words, else the reply's error or the state.
ActionOutcome sessionFocus(const ActionCall& call);
ActionStep sessionReply(const ActionCall& call);

// Report keys "sessions", "prompts", "hookInstalled", "claudeCode".
JSON sessionsKey(const Hub& hub);
JSON promptsKey(const Hub& hub);
JSON hookInstalledKey(const Hub& hub);
JSON claudeCodeKey(const Hub& hub);

}  // namespace zidaz::claude_hub
