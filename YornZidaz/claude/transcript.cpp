// Transcript reading: a session's transcript is found below the projects
// folder, its tail is read and walked from the newest line backward, and the
// walk yields the newest messages in short form, the open ask and a few facts.
// The last message and the open ask of every listed session are cached by the
// transcript's version, because the device polls the state report often and a
// transcript grows to many megabytes.

#include "base/digits.h"
#include "base/dispatch.h"
#include "base/file_io.h"
#include "base/text.h"
#include "claude/claude_sessions.h"
#include "claude/session_values.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_set>

namespace zidaz {

using namespace session_values;

namespace {

constexpr size_t kLongestLine = 400'000;  // a line this long or longer is skipped unparsed
constexpr size_t kLinesAfterFull = 400;   // lines looked at once the message list is full
constexpr size_t kUserTextCharacters = 1500;
constexpr size_t kAssistantTextCharacters = 2500;
constexpr size_t kAskCharacters = 400;
constexpr size_t kLabelCharacters = 80;
constexpr size_t kDetailCharacters = 200;
constexpr size_t kFreeLabelCharacters = 40;
constexpr size_t kDisplayCharacters = 140;
constexpr size_t kAskedQuestions = 4;
constexpr size_t kQuestionOptions = 6;
constexpr size_t kQuickReplies = 4;
constexpr size_t kFewMessages = 3;  // a detail with this many or fewer is read again from a longer tail

const std::vector<std::string_view> kUsageKeys = {"input_tokens", "cache_creation_input_tokens",
                                                  "cache_read_input_tokens", "output_tokens"};

struct KnownReply {
  std::string_view action;
  std::string_view label;
  std::string_view send;
};

constexpr KnownReply kKnownReplies[] = {
    {"commit", "Commit", "Commit these changes."},
    {"create_pr", "Create pull request", "Create a pull request for this."},
    {"verify", "Verify", "Verify that this works."},
    {"fix_ci", "Fix CI", "Fix the failing CI checks."},
    {"address_comments", "Address comments", "Address the review comments."},
    {"resolve_conflicts", "Resolve conflicts", "Resolve the merge conflicts."},
};

// The bytes from `maxBytes` before the end of the file to its end; the flag tells whether that is the whole file.
std::optional<std::pair<std::string, bool>> readTail(const std::filesystem::path& file, size_t maxBytes) {
  int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::string data;
  off_t length = ::lseek(descriptor, 0, SEEK_END);
  if (length < 0) length = 0;
  const bool whole = static_cast<uintmax_t>(length) <= maxBytes;
  const off_t start = whole ? 0 : length - static_cast<off_t>(maxBytes);
  if (::lseek(descriptor, start, SEEK_SET) == start) {
    data.resize(static_cast<size_t>(length - start));
    size_t filled = 0;
    for (;;) {
      if (filled == data.size()) data.resize(data.size() + 65'536);  // the file grew while being read
      ssize_t got = ::read(descriptor, data.data() + filled, data.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        filled = 0;  // a tail that cannot be read counts as empty
        break;
      }
      if (got == 0) break;
      filled += static_cast<size_t>(got);
    }
    data.resize(filled);
  }
  ::close(descriptor);  // a failure to close changes nothing that was read
  return std::pair(std::move(data), whole);
}

bool isText(const JSON& object, std::string_view key, std::string_view value) {
  const JSON* found = member(object, key);
  return found && found->is_string() && found->get_ref<const std::string&>() == value;
}

JSONObject messageRecord(const char* role, std::string text, std::optional<int64_t> ago) {
  JSONObject message = {{"role", role}, {"text", std::move(text)}};
  if (ago) message["ago"] = *ago;
  return message;
}

void removeAll(std::string& text, std::string_view what) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0;;) {
    size_t found = text.find(what, at);
    out.append(text, at, found == std::string::npos ? std::string::npos : found - at);
    if (found == std::string::npos) break;
    at = found + what.size();
  }
  text = std::move(out);
}

}  // namespace

std::optional<double> ClaudeSessions::parseTimestamp(std::string_view text) {
  // yyyy-MM-ddTHH:mm:ss.fraction, then "Z" or an offset ±HH:mm.
  // Exactly `count` digits at `at`.
  auto digits = [&](size_t at, size_t count, int& out) {
    auto value = at + count <= text.size() ? parseInteger<int>(text.substr(at, count), Sign::refused) : std::nullopt;
    if (value) out = *value;
    return value.has_value();
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(5, 2, month) || text[7] != '-' ||
      !digits(8, 2, day) || text[10] != 'T' || !digits(11, 2, hour) || text[13] != ':' || !digits(14, 2, minute) ||
      text[16] != ':' || !digits(17, 2, second) || text[19] != '.')
    return std::nullopt;
  size_t at = 20;
  double fraction = 0;
  double scale = 0.1;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
    fraction += (text[at] - '0') * scale;
  if (at == 20 || at == text.size()) return std::nullopt;  // fractional seconds and a zone are required
  int offset = 0;
  if (text[at] == 'Z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int offsetHours = 0, offsetMinutes = 0;
    if (!digits(at + 1, 2, offsetHours) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !digits(at + 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
      return std::nullopt;
    offset = (text[at] == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  return static_cast<double>(days) * 86400 + hour * 3600 + minute * 60 + second + fraction - offset;
}

std::optional<std::string> ClaudeSessions::contentText(const JSON* content) {
  if (!content) return std::nullopt;
  if (content->is_string()) return content->get<std::string>();
  if (!isListOfObjects(content)) return std::nullopt;
  std::optional<std::string> joined;
  for (const JSON& item : *content) {
    if (!isText(item, "type", "text")) continue;
    auto text = stringField(item, "text");
    if (!text) continue;
    if (joined)
      *joined += "\n\n";
    else
      joined.emplace();
    *joined += *text;
  }
  return joined;
}

std::optional<std::string> ClaudeSessions::displayText(const JSONObject& message) {
  auto text = stringField(message, "text");
  if (!text) return std::nullopt;
  std::string plain = std::move(*text);
  std::replace(plain.begin(), plain.end(), '\n', ' ');
  for (std::string_view markup : {"**", "`", "#", "__"}) removeAll(plain, markup);
  // Runs of blanks shrink to one and blanks at both ends go; tabs and carriage returns stay.
  std::string joined;
  for (size_t at = 0; at < plain.size();) {
    size_t blank = plain.find(' ', at);
    size_t end = blank == std::string::npos ? plain.size() : blank;
    if (end > at) {
      if (!joined.empty()) joined += ' ';
      joined.append(plain, at, end - at);
    }
    at = end + 1;
  }
  if (joined.empty()) return std::nullopt;
  std::string shown = isText(message, "role", "you") ? "You: " : "";
  shown += characterPrefix(joined, kDisplayCharacters);
  return shown;
}

int64_t ClaudeSessions::tokenSum(int64_t start, const std::vector<std::string_view>& keys, const JSON& usage) {
  int64_t sum = start;
  for (std::string_view key : keys) {
    const JSON* value = member(usage, key);
    if (!value || !value->is_number()) continue;
    int64_t count = int64Clamped(*value);
    if (__builtin_add_overflow(sum, count, &sum))
      sum = count > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

JSONObject ClaudeSessions::askOptionJSON(const JSON& option) {
  return {{"label", shortened(stringField(option, "label").value_or(""), kLabelCharacters)},
          {"detail", shortened(stringField(option, "description").value_or(""), kDetailCharacters)}};
}

JSONObject ClaudeSessions::askQuestionsJSON(const JSON& question) {
  JSON options = JSON::array();
  const JSON* given = member(question, "options");
  if (isListOfObjects(given))
    for (size_t i = 0; i < given->size() && i < kQuestionOptions; ++i) options.push_back(askOptionJSON((*given)[i]));
  return {{"question", shortened(stringField(question, "question").value_or(""), kAskCharacters)},
          {"options", std::move(options)},
          {"many", isTrue(question, "multiSelect")}};
}

std::optional<JSONObject> ClaudeSessions::quickReply(const JSON& action) {
  if (auto id = stringField(action, "action"); id && !id->empty()) {
    for (const auto& known : kKnownReplies)
      if (*id == known.action) return JSONObject{{"label", known.label}, {"detail", ""}, {"send", known.send}};
    return std::nullopt;  // an unknown id is no button, whatever its label
  }
  if (auto label = stringField(action, "label"); label && !label->empty())
    return JSONObject{{"label", shortened(*label, kFreeLabelCharacters)}, {"detail", ""}};
  return std::nullopt;
}

bool ClaudeSessions::isAskOpen(const JSONObject& ask, const std::optional<std::string>& status) {
  return !(isText(ask, "kind", "next") && status == "busy");
}

namespace {

// The parsed lines of one walk, in walk order, so that a second walk over a
// tail that ends at the same byte need not parse them again. None: the line was
// too long, did not parse or was no object.
struct ParsedLine {
  size_t length = 0;
  std::optional<JSON> object;
};
using ParsedLines = std::vector<ParsedLine>;

// Walks a tail from its newest line back (see ClaudeSessions::readTranscript).
ClaudeSessions::Transcript walkTail(std::string_view data, size_t maxMessages, double now, ParsedLines* parsedLines) {
  ClaudeSessions::Transcript result;
  static const JSON kNoItems = JSON::array();

  std::vector<JSONObject>& messages = result.messages;  // newest first until the end
  std::unordered_set<std::string> answered;
  std::unordered_set<std::string> failed;
  bool sawUser = false;
  bool sawText = false;
  bool sawWrapUp = false;
  size_t extra = 0;

  size_t index = 0;  // of the line among the non-empty ones, newest first
  for (size_t end = data.size(); end > 0;) {
    size_t newline = data.rfind('\n', end - 1);
    size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = data.substr(begin, end - begin);
    end = newline == std::string_view::npos ? 0 : newline;
    if (line.empty()) continue;

    if (messages.size() >= maxMessages) {
      if (sawUser || sawWrapUp || result.ask) break;
      if (++extra > kLinesAfterFull) break;
    }

    // Both walks end at the same byte, so a line of the same index and length holds the same bytes.
    const size_t lineIndex = index++;
    std::optional<JSON> parsedHere;
    const std::optional<JSON>* parsed = &parsedHere;
    if (parsedLines && lineIndex < parsedLines->size() && (*parsedLines)[lineIndex].length == line.size()) {
      parsed = &(*parsedLines)[lineIndex].object;
    } else {
      if (line.size() < kLongestLine) parsedHere = parseJSON(line);
      if (parsedHere && !parsedHere->is_object()) parsedHere.reset();
      if (parsedLines && lineIndex == parsedLines->size()) {
        parsedLines->push_back({line.size(), std::move(parsedHere)});
        parsed = &parsedLines->back().object;
      }
    }
    if (!*parsed) continue;
    const JSON& object = **parsed;
    const bool user = isText(object, "type", "user");
    if (!user && !isText(object, "type", "assistant")) continue;
    if (isTrue(object, "isSidechain") || isTrue(object, "isMeta")) continue;
    const JSON* message = member(object, "message");
    if (!message || !message->is_object()) continue;

    std::optional<int64_t> ago;
    if (auto stamp = stringField(object, "timestamp"))
      if (auto at = ClaudeSessions::parseTimestamp(*stamp)) ago = std::max<int64_t>(0, wholeSeconds(now - *at));
    const JSON* content = member(*message, "content");
    const JSON& items = isListOfObjects(content) ? *content : kNoItems;

    if (user) {
      for (const JSON& item : items) {
        if (!isText(item, "type", "tool_result")) continue;
        if (auto id = stringField(item, "tool_use_id")) {
          answered.insert(*id);
          if (isTrue(item, "is_error")) failed.insert(*id);
        }
      }
      auto text = ClaudeSessions::contentText(content);
      if (!text) continue;
      std::string trimmed = trimUnicodeWhitespace(*text);
      if (trimmed.empty()) continue;
      sawUser = true;
      if (trimmed.front() == '<') continue;  // a command or a system note, never shown
      sawText = true;
      if (messages.size() < maxMessages)
        messages.push_back(messageRecord("you", shortened(trimmed, kUserTextCharacters), ago));
      continue;
    }

    // An assistant line: the facts come from the newest line that has each.
    if (!result.facts.contains("contextTokens")) {
      const JSON* usage = member(*message, "usage");
      int64_t tokens = ClaudeSessions::tokenSum(0, kUsageKeys, usage && usage->is_object() ? *usage : JSON::object());
      if (tokens >= 1) result.facts["contextTokens"] = tokens;
    }
    if (!result.facts.contains("model"))
      if (auto model = stringField(*message, "model")) result.facts["model"] = *model;
    if (!result.facts.contains("branch"))
      if (auto branch = stringField(object, "gitBranch"); branch && !branch->empty()) result.facts["branch"] = *branch;

    if (!result.ask) {
      bool made = false;
      // A question counts only while nothing was said after it and no result answered it.
      if (!sawText && !items.empty()) {
        for (const JSON& item : items) {
          if (!isText(item, "type", "tool_use") || !isText(item, "name", "AskUserQuestion")) continue;
          auto id = stringField(item, "id");
          if (!id || answered.contains(*id)) continue;
          const JSON* input = member(item, "input");
          const JSON* questions = input ? member(*input, "questions") : nullptr;
          if (!isListOfObjects(questions)) continue;
          JSON asked = JSON::array();
          for (size_t i = 0; i < questions->size() && i < kAskedQuestions; ++i)
            asked.push_back(ClaudeSessions::askQuestionsJSON((*questions)[i]));
          result.ask = JSONObject{{"id", *id}, {"questions", std::move(asked)}};
          made = true;
        }
      }
      // A wrap-up counts only while the user has not spoken since; only the newest one is looked at.
      if (!made && !sawUser && !sawWrapUp) {
        for (const JSON& item : items) {
          if (!isText(item, "type", "tool_use")) continue;
          if (!stringField(item, "name").value_or("").ends_with("__wrap_up")) continue;
          auto id = stringField(item, "id");
          const JSON* input = member(item, "input");
          if (!id || failed.contains(*id) || !input || !input->is_object()) continue;
          sawWrapUp = true;
          auto ask = stringField(*input, "ask");
          if (!ask || ask->empty()) continue;
          JSON replies = JSON::array();
          const JSON* actions = member(*input, "actions");
          if (isListOfObjects(actions))
            for (size_t i = 0; i < actions->size() && i < kQuickReplies; ++i)
              if (auto reply = ClaudeSessions::quickReply((*actions)[i])) replies.push_back(std::move(*reply));
          if (replies.empty()) continue;
          result.ask = JSONObject{{"id", *id},
                                  {"kind", "next"},
                                  {"questions", JSON::array({{{"question", shortened(*ask, kAskCharacters)},
                                                              {"options", std::move(replies)},
                                                              {"many", false}}})}};
        }
      }
    }

    auto text = ClaudeSessions::contentText(content);
    if (text && !text->empty()) {
      sawText = true;
      if (messages.size() < maxMessages)
        messages.push_back(messageRecord("claude", shortened(*text, kAssistantTextCharacters), ago));
    }
  }
  std::reverse(messages.begin(), messages.end());
  return result;
}

}  // namespace

ClaudeSessions::Transcript ClaudeSessions::readTranscript(const std::filesystem::path& file, size_t maxBytes,
                                                          size_t maxMessages) const {
  auto tail = readTail(file, maxBytes);
  if (!tail) return {};
  Transcript result = walkTail(tail->first, maxMessages, clock_.now(), nullptr);
  result.wholeFile = tail->second;
  return result;
}

std::optional<std::filesystem::path> ClaudeSessions::transcriptFile(std::string_view id) const {
  const std::string name = std::string(id) + ".jsonl";
  for (const auto& project : listFolder(projectsFolder_)) {
    std::filesystem::path candidate = project / name;
    std::error_code error;
    if (std::filesystem::exists(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> ClaudeSessions::cachedTranscriptFile(const std::string& id) {
  std::optional<std::filesystem::path> cached;
  {
    std::lock_guard lock(transcriptLock_);
    if (auto it = transcriptCache_.find(id); it != transcriptCache_.end()) cached = it->second;
  }
  std::error_code error;
  if (cached && std::filesystem::exists(*cached, error)) return cached;
  auto found = transcriptFile(id);  // the folder is listed without the lock
  std::lock_guard lock(transcriptLock_);
  if (found)
    transcriptCache_.insert_or_assign(id, *found);
  else
    transcriptCache_.erase(id);
  return found;
}

std::optional<std::string> ClaudeSessions::lastMessage(const std::string& id) {
  auto file = cachedTranscriptFile(id);
  if (!file) return std::nullopt;
  auto version = FileVersion::of(*file);
  if (!version) return std::nullopt;
  {
    std::lock_guard lock(transcriptLock_);
    if (auto it = lastMessageCache_.find(id); it != lastMessageCache_.end() && it->second.matches(*version))
      return it->second.value;
  }
  auto text = lastMessageOf(readTranscript(*file, kLastMessageBytes, 1));
  std::lock_guard lock(transcriptLock_);
  lastMessageCache_.insert_or_assign(id, VersionedEntry<std::optional<std::string>>{*version, text});
  return text;
}

std::optional<JSONObject> ClaudeSessions::pendingAsk(const std::string& id) {
  auto file = cachedTranscriptFile(id);
  if (!file) return std::nullopt;
  auto version = FileVersion::of(*file);
  if (!version) return std::nullopt;
  {
    std::lock_guard lock(transcriptLock_);
    if (auto it = askCache_.find(id); it != askCache_.end() && it->second.matches(*version)) return it->second.value;
  }
  Transcript read = readTranscript(*file, kAskBytes, 1);
  std::lock_guard lock(transcriptLock_);
  askCache_.insert_or_assign(id, VersionedEntry<std::optional<JSONObject>>{*version, read.ask});
  return read.ask;
}

std::optional<std::string> ClaudeSessions::lastMessageOf(const Transcript& read) {
  return read.messages.empty() ? std::nullopt : displayText(read.messages.back());
}

ClaudeSessions::TailSummary ClaudeSessions::lastMessageAndAsk(const std::string& id) {
  auto file = cachedTranscriptFile(id);
  if (!file) return {};
  auto version = FileVersion::of(*file);
  if (!version) return {};
  std::optional<std::optional<std::string>> last;
  std::optional<std::optional<JSONObject>> ask;
  {
    std::lock_guard lock(transcriptLock_);
    if (auto it = lastMessageCache_.find(id); it != lastMessageCache_.end() && it->second.matches(*version))
      last = it->second.value;
    if (auto it = askCache_.find(id); it != askCache_.end() && it->second.matches(*version)) ask = it->second.value;
  }
  if (last && ask) return {*last, *ask};
  if (last) return {*last, pendingAsk(id)};
  if (ask) return {lastMessage(id), *ask};

  // Both are stale, as after every line a busy session writes: one read of the
  // longer tail serves both. The ask's shorter tail is the end of it, so the
  // two walks meet the same lines, and each line is parsed once.
  TailSummary summary;
  if (auto tail = readTail(*file, kLastMessageBytes)) {
    std::string_view data = tail->first;
    const double now = clock_.now();
    ParsedLines parsedLines;
    summary.ask =
        walkTail(data.substr(data.size() > kAskBytes ? data.size() - kAskBytes : 0), 1, now, &parsedLines).ask;
    summary.last = lastMessageOf(walkTail(data, 1, now, &parsedLines));
  }
  std::lock_guard lock(transcriptLock_);
  lastMessageCache_.insert_or_assign(id, VersionedEntry<std::optional<std::string>>{*version, summary.last});
  askCache_.insert_or_assign(id, VersionedEntry<std::optional<JSONObject>>{*version, summary.ask});
  return summary;
}

std::optional<JSONObject> ClaudeSessions::detail(const std::string& id) {
  std::optional<JSONObject> found;
  for (auto& record : list())
    if (stringField(record, "id") == id) {
      found = std::move(record);
      break;
    }
  if (!found) return std::nullopt;
  JSONObject& detail = *found;

  const double now = clock_.now();
  for (const auto& entry : registry()) {
    if (stringField(entry, "sessionId") != id) continue;
    if (auto cwd = stringField(entry, "cwd")) {
      // The home folder becomes "~" only as a whole path component: with the home
      // folder /home/ann, /home/anna stays as it is.
      std::string home = home_.string();
      while (home.size() > 1 && home.back() == '/') home.pop_back();
      if (*cwd == home)
        *cwd = "~";
      else if (cwd->starts_with(home) && cwd->size() > home.size() && (*cwd)[home.size()] == '/')
        *cwd = "~" + cwd->substr(home.size());
      detail["folder"] = *cwd;
    }
    if (auto started = numberField(entry, "startedAt")) {
      int64_t seconds = wholeSeconds(now - *started / 1000);
      detail["startedSeconds"] = seconds < 1 ? 0 : seconds;
    }
    break;
  }

  auto file = cachedTranscriptFile(id);
  if (!file) return detail;
  Transcript read = readTranscript(*file, kDetailBytes, kDetailMessages);
  // A short conversation may lie further back behind long tool output. When the
  // first read already began at the file's start, a longer tail holds the same bytes.
  if (read.messages.size() <= kFewMessages && !read.wholeFile)
    read = readTranscript(*file, kDetailRetryBytes, kDetailMessages);
  detail["messages"] = read.messages;
  if (read.ask && isAskOpen(*read.ask, stringField(detail, "status"))) detail["question"] = *read.ask;
  for (const auto& [key, value] : read.facts.items()) detail[key] = value;
  return detail;
}

}  // namespace zidaz
