#include "claude/prompt_center.h"

#include "base/crypto.h"
#include "base/text.h"
#include "base/uuid.h"
#include "claude/session_values.h"

#include <algorithm>
#include <cmath>

namespace zidaz {

namespace {

using session_values::isListOfObjects;

constexpr std::string_view kQuestionTool = "AskUserQuestion";
constexpr size_t kSummaryCharacters = 400;
constexpr size_t kShownQuestions = 4;
constexpr size_t kShownOptions = 6;
constexpr double kHoldSeconds = 60;
// A prompt whose deadline is this close on arrival goes back at once, without a timer.
constexpr double kExpirySlack = 0.05;

// The questions list of an AskUserQuestion input, when it is a non-empty list of objects.
const JSON* questionList(const JSON& input) {
  if (!input.is_object()) return nullptr;
  auto questions = input.find("questions");
  if (questions == input.end() || !isListOfObjects(*questions) || questions->empty()) return nullptr;
  return &*questions;
}

// The last component of a folder path: "/Users/anna/app/" gives "app".
std::string lastPathComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return path;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

JSON optionJSON(const JSON& option) {
  return {{"label", stringField(option, "label").value_or("")},
          {"detail", stringField(option, "description").value_or("")}};
}

JSON questionJSON(const JSON& question) {
  JSON options = JSON::array();
  auto list = question.find("options");
  if (list != question.end() && isListOfObjects(*list))
    for (size_t i = 0; i < list->size() && i < kShownOptions; ++i) options.push_back(optionJSON((*list)[i]));
  return {{"question", stringField(question, "question").value_or("")},
          {"many", boolField(question, "multiSelect").value_or(false)},
          {"options", std::move(options)}};
}

}  // namespace

std::string promptSummary(std::string_view tool, const JSON& toolInput) {
  const JSON input = toolInput.is_object() ? toolInput : JSON::object();
  std::optional<std::string> text;
  if (tool == kQuestionTool)
    if (const JSON* questions = questionList(input)) text = stringField(questions->front(), "question");
  for (const char* key : {"command", "file_path", "url"})
    if (!text) text = stringField(input, key);
  if (!text) {
    text = std::string();
    if (auto written = writeJSON(input); written && *written != "{}") {
      // Written the way the Mac's own JSON writer does it, with every "/" as "\/"
      // ("/" appears in JSON text only inside strings).
      for (char c : *written) {
        if (c == '/') text->push_back('\\');
        text->push_back(c);
      }
    }
  }
  if (characterCount(*text) > kSummaryCharacters) {
    *text = characterPrefix(*text, kSummaryCharacters);
    *text += "\u2026";
  }
  return *text;
}

std::shared_ptr<PromptCenter> PromptCenter::make(Dispatcher& dispatcher, ClaudeHook hook) {
  return std::shared_ptr<PromptCenter>(new PromptCenter(dispatcher, std::move(hook)));
}

PromptCenter::PromptCenter(Dispatcher& dispatcher, ClaudeHook hook) : dispatcher_(dispatcher), hook_(std::move(hook)) {}

HTTPResponse PromptCenter::emptyReply() { return HTTPResponse{200, {}, "application/json"}; }

void PromptCenter::handleHookRequest(const Bytes& body, Reply reply) {
  if (dispatcher_.clock().now() - lastSeenByDevice_ >= kWatchSeconds) {
    reply(emptyReply());
    return;
  }
  auto input = parseJSON(body);
  auto tool = input ? stringField(*input, "tool_name") : std::nullopt;
  if (!tool) {
    reply(emptyReply());
    return;
  }

  Pending prompt;
  prompt.id = makeUUID();
  prompt.tool = *tool;
  if (auto cwd = stringField(*input, "cwd")) prompt.project = lastPathComponent(*cwd);
  prompt.sessionId = stringField(*input, "session_id");
  if (prompt.sessionId && sessionNames_) prompt.session = sessionNames_(*prompt.sessionId);

  // The prompt must end before Claude Code stops waiting for the hook and before
  // the script's curl gives up, else the device would answer into a closed connection.
  const double hookTimeout = hook_.timeout();
  const double limitSeconds =
      std::min({std::max(hookTimeout - kHookTimeoutMargin, kShortestLimit), hookTimeout, kLongestLimit});
  const double waitFor = prompt.tool == kQuestionTool ? kQuestionWaitSeconds : kWaitSeconds;

  const JSON toolInput = input->contains("tool_input") ? (*input)["tool_input"] : JSON();
  prompt.summary = promptSummary(prompt.tool, toolInput);
  prompt.input = toolInput.is_object() ? toolInput : JSON::object();
  const double now = dispatcher_.clock().monotonic();
  prompt.deadline = now + std::min(limitSeconds, waitFor);
  prompt.limit = now + limitSeconds;
  prompt.reply = std::move(reply);
  prompt.expiry = Timer(dispatcher_.main());

  const std::string id = prompt.id;
  pending_.push_back(std::move(prompt));
  if (std::min(limitSeconds, waitFor) <= kExpirySlack) {
    resolve(id, Decision::pass, std::nullopt);
    return;
  }
  scheduleExpiry(pending_.back());
}

PromptCenter::Pending* PromptCenter::find(const std::string& id) {
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.id == id; });
  return it == pending_.end() ? nullptr : &*it;
}

void PromptCenter::scheduleExpiry(Pending& prompt) {
  prompt.expiry.start(prompt.deadline - dispatcher_.clock().monotonic(),
                      [this, id = prompt.id] { resolve(id, Decision::pass, std::nullopt); });
}

JSON PromptCenter::Pending::json(double monotonicNow) const {
  const double left = std::trunc(deadline - monotonicNow);
  JSON object = {{"id", id},
                 {"tool", tool},
                 {"summary", summary},
                 {"project", project},
                 {"secondsLeft", left > 0 ? static_cast<int64_t>(left) : 0}};
  if (session) object["session"] = *session;
  if (sessionId) object["sessionId"] = *sessionId;
  if (tool == kQuestionTool)
    if (const JSON* questions = questionList(input)) {
      JSON shown = JSON::array();
      for (size_t i = 0; i < questions->size() && i < kShownQuestions; ++i) shown.push_back(questionJSON((*questions)[i]));
      object["question"] = {{"id", id}, {"questions", std::move(shown)}};
    }
  return object;
}

JSON PromptCenter::pendingList() const {
  const double now = dispatcher_.clock().monotonic();
  JSON list = JSON::array();
  for (const auto& prompt : pending_) list.push_back(prompt.json(now));
  return list;
}

bool PromptCenter::hold(const std::string& id) {
  Pending* prompt = find(id);
  if (!prompt) return false;
  const double extended = std::max(prompt->deadline, dispatcher_.clock().monotonic() + kHoldSeconds);
  prompt->deadline = std::min(extended, prompt->limit);
  scheduleExpiry(*prompt);
  return true;
}

bool PromptCenter::pass(const std::string& id) { return resolve(id, Decision::pass, std::nullopt); }

bool PromptCenter::answer(const std::string& id, bool allow, const std::optional<Answers>& answers) {
  return resolve(id, allow ? Decision::allow : Decision::deny, answers);
}

bool PromptCenter::resolve(const std::string& id, Decision decision, const std::optional<Answers>& answers) {
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.id == id; });
  if (it == pending_.end()) return false;
  // The prompt leaves the list before its reply goes out, so it is answered exactly once.
  Pending prompt = std::move(*it);
  pending_.erase(it);

  if (decision == Decision::pass) {
    prompt.reply(emptyReply());
    return true;
  }
  JSON choice = {{"behavior", decision == Decision::allow ? "allow" : "deny"}};
  if (decision == Decision::allow && prompt.tool == kQuestionTool && answers && !answers->empty()) {
    JSON updated = prompt.input;
    updated["answers"] = *answers;
    choice["updatedInput"] = std::move(updated);
  }
  if (decision == Decision::deny) choice["message"] = "Denied from Vantrel on the iPad/iPhone.";
  JSON output = JSON::object();
  output["hookEventName"] = "PermissionRequest";
  output["decision"] = std::move(choice);
  JSON reply = JSON::object();
  reply["hookSpecificOutput"] = std::move(output);
  prompt.reply(HTTPResponse::json(200, reply));
  return true;
}

}  // namespace zidaz
