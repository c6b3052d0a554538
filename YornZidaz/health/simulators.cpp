#include "health/simulators.h"

#include "base/json.h"
#include "base/text.h"
#include "platform/path_map.h"
#include "platform/tool_runner.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <unistd.h>

namespace zidaz {

namespace {

constexpr double kToolCacheLifetime = 60;
constexpr double kBootedCacheLifetime = 8;
constexpr double kBootedLimit = 8;
constexpr double kListingLimit = 20;
constexpr double kDeviceLimit = 60;

constexpr const char* kSelectedDeveloperFolder = "/var/db/xcode_select_link";
constexpr const char* kXcodeDeveloperFolder = "/Applications/Xcode.app/Contents/Developer";
constexpr const char* kToolInDeveloperFolder = "/usr/bin/simctl";

constexpr const char* kListingFailed =
    "The simulators could not be listed. Xcode's tools may not be installed on this Mac.";
constexpr const char* kNoneErased = "No simulator could be erased. Shut them down first.";
constexpr const char* kUnknownSimulator = "That simulator is not known.";
constexpr const char* kShutDownFailed =
    "The simulators could not be shut down. Xcode's tools may not be installed on this Mac.";

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool isExecutableFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Simulators::Simulators(ToolRunner& tools, const PathMap& paths, const Clock& clock)
    : tools_(tools), paths_(paths), clock_(clock) {}

bool Simulators::isDeviceID(const std::string& text) {
  return text.size() == 36 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) || c == '-'; });
}

std::optional<std::string> Simulators::simctlPath() {
  {
    std::lock_guard guard(lock_);
    if (toolCache_ && clock_.now() - toolCache_->takenAt < kToolCacheLifetime) return toolCache_->path;
  }
  // The folder xcode-select chose first (when its link can be read), then Xcode's own.
  std::vector<std::string> candidates;
  std::error_code error;
  std::filesystem::path chosen = std::filesystem::read_symlink(paths_.system(kSelectedDeveloperFolder), error);
  if (!error && !chosen.empty()) {
    // The link names a folder of the Mac; a relative one is taken from the link's own folder.
    if (chosen.is_relative()) chosen = std::filesystem::path(kSelectedDeveloperFolder).parent_path() / chosen;
    candidates.push_back((chosen.lexically_normal() / std::string_view(kToolInDeveloperFolder).substr(1)).string());
  }
  std::string xcode = kXcodeDeveloperFolder;
  xcode += kToolInDeveloperFolder;
  candidates.push_back(std::move(xcode));

  std::optional<std::string> found;
  for (const auto& candidate : candidates) {
    if (isExecutableFile(paths_.system(candidate))) {
      found = candidate;
      break;
    }
  }
  std::lock_guard guard(lock_);
  toolCache_ = ToolAnswer{found, clock_.now()};
  return found;
}

std::optional<std::string> Simulators::run(const std::vector<std::string>& arguments, double timeLimit) {
  auto path = simctlPath();
  if (!path) return std::nullopt;
  ToolRequest request;
  request.executable = paths_.tool(*path);
  if (!arguments.empty()) request.arguments.assign(arguments.begin() + 1, arguments.end());
  request.timeLimit = timeLimit;
  request.environment = paths_.toolEnvironment();
  // The runner drains the output while the tool runs, so a long listing never holds the tool up.
  ToolResult result = tools_.run(request);
  if (!result.succeeded()) return std::nullopt;
  if (!isValidUTF8(result.output)) return std::string();
  return std::move(result.output);
}

std::vector<Simulators::Simulator> Simulators::parseBooted(const std::string& listing) {
  std::vector<Simulator> booted;
  for (std::string_view line : nonEmptyLines(listing)) {
    if (line.find("(Booted)") == std::string_view::npos) continue;
    line = trimBlanks(line);
    size_t end = line.find(" (Booted)");
    if (end == std::string_view::npos) end = line.size();
    size_t open = line.substr(0, end).rfind(" (");
    if (open == std::string_view::npos) continue;
    std::string_view id = line.substr(open + 2);
    id = id.substr(0, id.find(')'));
    booted.emplace_back(std::string(line.substr(0, open)), std::string(id));
  }
  return booted;
}

std::vector<Simulators::Simulator> Simulators::booted() {
  {
    std::lock_guard guard(lock_);
    if (bootedCache_ && clock_.now() - bootedCache_->takenAt < kBootedCacheLifetime) return bootedCache_->simulators;
  }
  auto listing = run({"simctl", "list", "devices", "booted"}, kBootedLimit);
  std::vector<Simulator> simulators = listing ? parseBooted(*listing) : std::vector<Simulator>{};
  std::lock_guard guard(lock_);
  bootedCache_ = BootedAnswer{simulators, clock_.now()};
  return simulators;
}

Simulators::Erased Simulators::eraseAll() {
  auto listing = run({"simctl", "list", "devices", "--json"}, kListingLimit);
  if (!listing) return {0, kListingFailed};
  auto parsed = parseJSON(*listing);
  // An object whose "devices" holds one list of device objects per runtime; anything else is a failed listing.
  if (!parsed || !parsed->is_object() || !parsed->contains("devices") || !(*parsed)["devices"].is_object())
    return {0, kListingFailed};
  const JSON& runtimes = (*parsed)["devices"];
  for (const auto& [runtime, devices] : runtimes.items()) {
    if (!devices.is_array() || !std::all_of(devices.begin(), devices.end(), [](const JSON& d) { return d.is_object(); }))
      return {0, kListingFailed};
  }

  int erased = 0;
  for (const auto& [runtime, devices] : runtimes.items()) {
    for (const JSON& device : devices) {
      auto udid = stringField(device, "udid");
      if (stringField(device, "state") != "Shutdown" || boolField(device, "isAvailable") != true || !udid ||
          !isDeviceID(*udid))
        continue;
      // Any output, even none, means the device was erased.
      if (run({"simctl", "erase", *udid}, kDeviceLimit)) ++erased;
    }
  }
  {
    std::lock_guard guard(lock_);
    bootedCache_.reset();
  }
  if (erased > 0) return {erased, std::nullopt};
  return {0, kNoneErased};
}

std::optional<std::string> Simulators::shutDown(const std::optional<std::string>& deviceID) {
  if (deviceID && !isDeviceID(*deviceID)) return kUnknownSimulator;
  auto output = run({"simctl", "shutdown", deviceID.value_or("all")}, kDeviceLimit);
  {
    std::lock_guard guard(lock_);
    bootedCache_.reset();
  }
  if (!output) return kShutDownFailed;
  return std::nullopt;
}

std::optional<int> Simulators::unavailableCount() {
  auto listing = run({"simctl", "list", "devices", "unavailable"}, kListingLimit);
  if (!listing) return std::nullopt;
  auto lines = nonEmptyLines(*listing);
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](std::string_view line) {
    return line.find("(unavailable") != std::string_view::npos;
  }));
}

}  // namespace zidaz
