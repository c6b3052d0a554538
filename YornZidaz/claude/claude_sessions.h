#pragma once

// The Claude Code sessions that run on this Mac, read from what Claude Code and
// the Claude desktop app keep in the home folder; nothing of theirs is ever
// written, locked or moved.
//
// - The registry: one small JSON file per running session in ~/.claude/sessions.
// - The desktop app's session files, two folders below
//   ~/Library/Application Support/Claude/claude-code-sessions (a Mac only).
// - The transcripts: one JSON-lines file per session below ~/.claude/projects,
//   read from the tail.
//
// claude_sessions.cpp holds the registry, the session records and the desktop
// app's files; transcript.cpp the transcript reading, its caches and the
// session detail. Every operation is synchronous, may run on any thread and
// never fails outward: what cannot be read counts as absent.
//
// Two locks guard the caches, one for the desktop app's files and one for the
// transcripts; neither is ever taken while the other is held.

#include "base/file_version.h"
#include "base/json.h"
#include "claude/reply_typing.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidaz {

class Accessibility;
class Clock;
class Dispatcher;
class ProcessProbe;
class ToolRunner;
class UserDefaults;
class Workspace;

class ClaudeSessions {
 public:
  // What one backward walk over a transcript's tail found.
  struct Transcript {
    std::vector<JSONObject> messages;         // oldest first: {"role", "text", "ago"?}
    std::optional<JSONObject> ask;            // the open ask: {"id", "questions", "kind"?}
    JSONObject facts = JSONObject::object();  // "contextTokens", "model", "branch", each when found
    bool wholeFile = false;                   // the tail began at the file's first byte
  };

  // Tail sizes and message counts of the three readers.
  static constexpr size_t kLastMessageBytes = 600'000;
  static constexpr size_t kAskBytes = 400'000;
  static constexpr size_t kDetailBytes = 4'000'000;
  static constexpr size_t kDetailRetryBytes = 24'000'000;
  static constexpr size_t kDetailMessages = 14;

  // `home` is the user's home folder; `clock` gives every "now"; `processes`
  // tells whether a registry entry's process still runs.
  ClaudeSessions(std::filesystem::path home, const Clock& clock, const ProcessProbe& processes);
  ClaudeSessions(const ClaudeSessions&) = delete;
  ClaudeSessions& operator=(const ClaudeSessions&) = delete;

  const std::filesystem::path& registryFolder() const { return registryFolder_; }
  const std::filesystem::path& desktopFolder() const { return desktopFolder_; }
  const std::filesystem::path& projectsFolder() const { return projectsFolder_; }

  // --- The registry and the session records ---

  // The registry entries whose process runs, whole, in folder listing order. Read afresh on every call.
  std::vector<JSONObject> registry() const;
  // The session record the device sees for one entry at `now` (seconds since 1970).
  JSONObject record(const JSONObject& entry, double now);
  // One record per running session: "busy" first, then the least idle.
  std::vector<JSONObject> list();
  // Whether record a goes before record b in the list.
  static bool busyFirst(const JSONObject& a, const JSONObject& b);
  // {"id", "name", "status", "asking"?} of each record of the list, in its order.
  std::vector<JSONObject> summaries();
  static JSONObject summary(const JSONObject& record);
  // The "name" of the first running session whose "sessionId" is `id`.
  std::optional<std::string> sessionName(std::string_view id) const;

  // "local_" and at most 65 ASCII letters, digits and "-".
  static bool isLocalHostId(std::string_view text);
  // "session_" and Unicode letters, numbers and "_", fewer than 80 characters in all.
  static bool isBridgeSessionId(std::string_view text);

  // --- The Claude desktop app's session files ---

  // The file of a desktop-app session: <desktop folder>/*/*/<host id>.json. Not cached.
  std::optional<std::filesystem::path> desktopSessionFile(std::string_view hostId) const;
  // The newest valid id of the file's "bridgeSessionIds", cached by the file's modification time.
  std::optional<std::string> bridgeSessionId(const std::string& hostId);
  // A number of the session's file ("lastFocusedAt", "latestUserFrameAt").
  std::optional<double> desktopNumber(std::string_view key, const std::string& hostId);
  // Whether no other desktop-app session was focused after this one.
  bool isFocusedInDesktopApp(const std::string& hostId);

  // --- Bringing a session forward and typing a reply into it (session_focus.cpp) ---

  // The desktop app, and the link that brings one of its sessions forward.
  static constexpr char kDesktopBundle[] = "com.anthropic.claudefordesktop";
  static constexpr char kDesktopLinkPrefix[] = "claude://code/continue?session=";

  // What focusing and answering a session reach on the Mac; the hub builds it for each call.
  struct MacReach {
    Dispatcher& dispatcher;
    Workspace& workspace;
    // Runs the parent lookup, `ps` ("/bin/ps" through the path map).
    ToolRunner& tools;
    std::filesystem::path ps;
    Accessibility& accessibility;
    UserDefaults& defaults;
    std::function<bool()> isScreenLocked;
    // The input performer's paced typing; a reply needs it.
    PacedTyping typing;
  };

  // The host id of the first registry entry with this session id, when it is a local host id.
  std::optional<std::string> hostSessionId(std::string_view id) const;
  // Brings the session forward: a desktop-app session through its link, else the first regular app
  // up its process chain (at most eight processes, one `ps` of at most 2 s each). On main.
  bool focus(const MacReach& mac, std::string_view id) const;
  // Opens the session in the desktop app, waits until the app shows it, types the words and waits
  // for the session file to show a newer user message. On a background queue; it hops to main for
  // every step that touches the user interface or posts events, and sleeps on the dispatcher's clock.
  std::optional<std::string> reply(const MacReach& mac, std::string_view id, std::string_view text);
  // The checks in front of typing, then the link opened. On main.
  static std::optional<std::string> openInDesktopApp(const MacReach& mac, const std::string& host);
  // Whether the frontmost application is the desktop app. On main.
  static bool isDesktopAppFrontmost(const Workspace& workspace);
  // Hands the reply's steps to the paced typing, which stops when another app comes to the front. On main.
  static void typeReply(const MacReach& mac, std::string_view words, std::function<void(bool completed)> done);

  // --- Transcripts and the session detail ---

  // The session's record with "folder", "startedSeconds", "messages", "question" and the facts; none
  // when no running session has this id.
  std::optional<JSONObject> detail(const std::string& id);
  // The newest message in short form, cached by the transcript's version.
  std::optional<std::string> lastMessage(const std::string& id);
  // The open ask, cached by the transcript's version.
  std::optional<JSONObject> pendingAsk(const std::string& id);
  // A wrap-up ask ("kind" "next") does not count while the session is busy.
  static bool isAskOpen(const JSONObject& ask, const std::optional<std::string>& status);

  // Walks the last `maxBytes` of a transcript from the newest line back, keeping at most `maxMessages`.
  Transcript readTranscript(const std::filesystem::path& file, size_t maxBytes, size_t maxMessages) const;
  // <projects folder>/*/<id>.jsonl, looked up afresh.
  std::optional<std::filesystem::path> transcriptFile(std::string_view id) const;
  // The same, remembered while a file stays at the remembered place.
  std::optional<std::filesystem::path> cachedTranscriptFile(const std::string& id);

  // The text of a message's "content": a text itself, or its "text" items joined by a blank line.
  static std::optional<std::string> contentText(const JSON* content);
  // "You: " for the user's messages, then the first 140 characters of the text without markup.
  static std::optional<std::string> displayText(const JSONObject& message);
  // `start` plus the numbers under `keys` in `usage`, as integers; a sum too large stays at the largest.
  static int64_t tokenSum(int64_t start, const std::vector<std::string_view>& keys, const JSON& usage);
  static JSONObject askQuestionsJSON(const JSON& question);
  static JSONObject askOptionJSON(const JSON& option);
  static std::optional<JSONObject> quickReply(const JSON& action);
  // An internet date-time with fractional seconds ("2025-03-01T09:30:00.123Z", or an offset
  // "+01:00"), as seconds since 1970; any other form gives none.
  static std::optional<double> parseTimestamp(std::string_view text);

 private:
  struct DesktopEntry {
    std::filesystem::path file;
    FileVersion modified;  // only the time is compared
    std::optional<std::string> bridgeId;
  };
  template <typename Value>
  struct VersionedEntry {
    FileVersion version;
    Value value;
    // Only the size and the time are compared, as a transcript grows or is rewritten in place.
    bool matches(const FileVersion& now) const { return version.sameSizeAndTime(now); }
  };

  std::vector<std::filesystem::path> secondLevelDesktopFolders() const;

  // What a record shows of its transcript: the last message and the open ask,
  // each from its cache, or both read from one tail when both are stale.
  struct TailSummary {
    std::optional<std::string> last;
    std::optional<JSONObject> ask;
  };
  TailSummary lastMessageAndAsk(const std::string& id);
  static std::optional<std::string> lastMessageOf(const Transcript& read);

  const std::filesystem::path home_;
  const std::filesystem::path registryFolder_;
  const std::filesystem::path desktopFolder_;
  const std::filesystem::path projectsFolder_;
  const Clock& clock_;
  const ProcessProbe& processes_;

  // Guards desktopCache_; held by bridgeSessionId for its whole run, file reading included.
  std::mutex desktopLock_;
  std::map<std::string, DesktopEntry, std::less<>> desktopCache_;

  // Guards the three transcript caches; held only to look up or store an entry.
  std::mutex transcriptLock_;
  std::map<std::string, std::filesystem::path, std::less<>> transcriptCache_;
  std::map<std::string, VersionedEntry<std::optional<std::string>>, std::less<>> lastMessageCache_;
  std::map<std::string, VersionedEntry<std::optional<JSONObject>>, std::less<>> askCache_;
};

}  // namespace zidaz
