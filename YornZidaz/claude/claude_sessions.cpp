// The session registry, the session records and their order, and the Claude
// desktop app's session files. Everything but the desktop cache is worked out
// again from disk on each call.

#include "claude/claude_sessions.h"

#include "base/crypto.h"
#include "base/dispatch.h"
#include "base/file_io.h"
#include "base/text.h"
#include "base/uuid.h"
#include "claude/session_values.h"
#include "platform/process_probe.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <system_error>

namespace zidaz {

using namespace session_values;

namespace {

constexpr std::string_view kLocalHostPrefix = "local_";
constexpr size_t kLocalHostLongest = 71;
constexpr std::string_view kBridgePrefix = "session_";
constexpr size_t kBridgeShorterThan = 80;

// The last component of a file path: "/code/shop" and "/code/shop/" give "shop", "/" gives "/".
std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isBusy(const JSONObject& record) { return stringField(record, "status") == "busy"; }

int64_t idleSecondsOf(const JSONObject& record) {
  const JSON* idle = member(record, "idleSeconds");
  return idle && idle->is_number_integer() ? int64Clamped(*idle) : 0;
}

}  // namespace

ClaudeSessions::ClaudeSessions(std::filesystem::path home, const Clock& clock, const ProcessProbe& processes)
    : home_(std::move(home)),
      registryFolder_(home_ / ".claude/sessions"),
      desktopFolder_(home_ / "Library/Application Support/Claude/claude-code-sessions"),
      projectsFolder_(home_ / ".claude/projects"),
      clock_(clock),
      processes_(processes) {}

std::vector<JSONObject> ClaudeSessions::registry() const {
  std::vector<JSONObject> entries;
  for (const auto& item : listFolder(registryFolder_)) {
    if (item.extension() != ".json") continue;  // exactly "json": a file ending in .JSON is not read
    auto text = readFile(item);
    if (!text) continue;
    auto entry = parseJSON(*text);
    if (!entry || !entry->is_object()) continue;
    const JSON* pid = member(*entry, "pid");
    if (!pid || !pid->is_number()) continue;
    // A pid that does not fit 32 bits, or one of 0 or below, names no process of
    // its own; kill(0, 0) would answer for our own process group and keep the
    // session listed forever.
    auto id = int32Value(pid);
    if (!id || *id <= 0 || !processes_.isRunning(*id)) continue;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

JSONObject ClaudeSessions::record(const JSONObject& entry, double now) {
  JSONObject record = JSONObject::object();
  auto cwd = stringField(entry, "cwd");
  std::string project = cwd ? lastPathComponent(*cwd) : std::string();

  // "updatedAt" stands in only when "statusUpdatedAt" is absent, not when it holds something else.
  const JSON* statusTime = member(entry, "statusUpdatedAt");
  if (!statusTime) statusTime = member(entry, "updatedAt");
  double statusAt = number(statusTime).value_or(0);

  auto name = stringField(entry, "name");
  record["name"] = name && !name->empty() ? *name : project;
  auto sessionId = stringField(entry, "sessionId");
  std::string id = sessionId ? *sessionId : makeUUID();  // a fresh one on every call
  record["id"] = id;
  record["project"] = project;
  std::string status = stringField(entry, "status").value_or("unknown");
  record["status"] = status;
  int64_t idle = wholeSeconds(now - statusAt / 1000);
  record["idleSeconds"] = idle < 1 ? 0 : idle;

  if (auto host = stringField(entry, "hostSessionId")) {
    if (auto web = bridgeSessionId(*host)) record["web"] = *web;
    if (isLocalHostId(*host)) record["desk"] = true;
  }
  auto [last, ask] = lastMessageAndAsk(id);
  if (last) record["last"] = *last;
  if (ask && isAskOpen(*ask, status)) {
    const JSON* questions = member(*ask, "questions");
    if (isListOfObjects(questions) && !questions->empty())
      if (auto question = stringField(questions->front(), "question")) record["asking"] = *question;
  }
  return record;
}

std::vector<JSONObject> ClaudeSessions::list() {
  const double now = clock_.now();
  std::vector<JSONObject> records;
  for (const auto& entry : registry()) records.push_back(record(entry, now));
  std::stable_sort(records.begin(), records.end(), busyFirst);
  return records;
}

bool ClaudeSessions::busyFirst(const JSONObject& a, const JSONObject& b) {
  bool aBusy = isBusy(a);
  if (aBusy != isBusy(b)) return aBusy;
  return idleSecondsOf(a) < idleSecondsOf(b);
}

std::vector<JSONObject> ClaudeSessions::summaries() {
  std::vector<JSONObject> out;
  for (const auto& record : list()) out.push_back(summary(record));
  return out;
}

JSONObject ClaudeSessions::summary(const JSONObject& record) {
  JSONObject summary = {{"id", stringField(record, "id").value_or("")},
                        {"name", stringField(record, "name").value_or("")},
                        {"status", stringField(record, "status").value_or("unknown")}};
  if (const JSON* asking = member(record, "asking")) summary["asking"] = *asking;
  return summary;
}

std::optional<std::string> ClaudeSessions::sessionName(std::string_view id) const {
  for (const auto& entry : registry())
    if (stringField(entry, "sessionId") == id) return stringField(entry, "name");
  return std::nullopt;
}

bool ClaudeSessions::isLocalHostId(std::string_view text) {
  if (!text.starts_with(kLocalHostPrefix) || text.size() > kLocalHostLongest) return false;
  return std::all_of(text.begin() + kLocalHostPrefix.size(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool ClaudeSessions::isBridgeSessionId(std::string_view text) {
  if (!text.starts_with(kBridgePrefix)) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  if (static_cast<size_t>(length) != text.size()) return false;
  for (int32_t offset = 0; offset < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) return false;
    bool letterOrNumber = (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
    if (!letterOrNumber && c != '_') return false;
  }
  return characterCount(text) < kBridgeShorterThan;
}

std::vector<std::filesystem::path> ClaudeSessions::secondLevelDesktopFolders() const {
  std::vector<std::filesystem::path> folders;
  for (const auto& first : listFolder(desktopFolder_))
    for (auto& second : listFolder(first)) folders.push_back(std::move(second));
  return folders;
}

std::optional<std::filesystem::path> ClaudeSessions::desktopSessionFile(std::string_view hostId) const {
  std::string name = std::string(hostId) + ".json";
  for (const auto& folder : secondLevelDesktopFolders()) {
    std::filesystem::path candidate = folder / name;
    std::error_code error;
    if (std::filesystem::exists(candidate, error)) return candidate;  // a folder of that name counts too
  }
  return std::nullopt;
}

std::optional<std::string> ClaudeSessions::bridgeSessionId(const std::string& hostId) {
  if (!isLocalHostId(hostId)) return std::nullopt;
  std::lock_guard lock(desktopLock_);
  auto cached = desktopCache_.find(hostId);
  std::optional<std::filesystem::path> file =
      cached != desktopCache_.end() ? std::optional(cached->second.file) : desktopSessionFile(hostId);
  std::optional<FileVersion> version;
  if (file) version = FileVersion::of(*file);
  if (!version) {
    if (cached != desktopCache_.end()) desktopCache_.erase(cached);
    return std::nullopt;
  }
  if (cached != desktopCache_.end() && cached->second.modified.sameModificationTime(*version)) return cached->second.bridgeId;

  std::optional<std::string> bridge;
  if (auto text = readFile(*file))
    if (auto object = parseJSON(*text)) {
      const JSON* ids = member(*object, "bridgeSessionIds");
      if (isListOfTexts(ids))
        for (auto it = ids->rbegin(); it != ids->rend(); ++it)
          if (isBridgeSessionId(it->get_ref<const std::string&>())) {
            bridge = it->get<std::string>();
            break;
          }
    }
  desktopCache_.insert_or_assign(hostId, DesktopEntry{*file, *version, bridge});
  return bridge;
}

std::optional<double> ClaudeSessions::desktopNumber(std::string_view key, const std::string& hostId) {
  if (!isLocalHostId(hostId)) return std::nullopt;
  std::optional<std::filesystem::path> file;
  {
    std::lock_guard lock(desktopLock_);
    auto cached = desktopCache_.find(hostId);
    file = cached != desktopCache_.end() ? std::optional(cached->second.file) : desktopSessionFile(hostId);
  }
  if (!file) return std::nullopt;
  auto text = readFile(*file);
  if (!text) return std::nullopt;
  auto object = parseJSON(*text);
  return object ? numberField(*object, key) : std::nullopt;
}

bool ClaudeSessions::isFocusedInDesktopApp(const std::string& hostId) {
  auto mine = desktopNumber("lastFocusedAt", hostId);
  if (!mine) return false;
  const std::string ownName = hostId + ".json";
  for (const auto& folder : secondLevelDesktopFolders()) {
    for (const auto& item : listFolder(folder)) {
      if (item.extension() != ".json" || item.filename() == ownName) continue;
      auto version = FileVersion::of(item);
      if (!version) continue;
      // Only a file written after our session's focus time can hold a later focus.
      double modifiedMilliseconds = (static_cast<double>(version->modifiedSeconds) + version->modifiedNanoseconds / 1e9) * 1000;
      if (modifiedMilliseconds <= *mine) continue;
      auto text = readFile(item);
      auto object = text ? parseJSON(*text) : std::nullopt;
      if (!object) continue;
      if (auto theirs = numberField(*object, "lastFocusedAt"); theirs && *theirs > *mine) return false;
    }
  }
  return true;
}

}  // namespace zidaz
