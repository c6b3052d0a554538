// The launch agents and daemons of the three standard folders, with what
// launchd says about each, and switching the user's own on and off.

#include "base/property_list.h"
#include "cleanup/deep_clean.h"
#include "cleanup/folder_walk.h"
#include "platform/path_map.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace zidaz {

namespace {

constexpr char kLaunchctl[] = "/bin/launchctl";

std::string userID() { return std::to_string(::getuid()); }

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> programOf(const JSON& plist) {
  if (auto program = stringField(plist, "Program")) return program;
  auto arguments = plist.find("ProgramArguments");
  if (arguments == plist.end() || !arguments->is_array() || arguments->empty()) return std::nullopt;
  for (const auto& argument : *arguments)
    if (!argument.is_string()) return std::nullopt;
  return arguments->front().get<std::string>();
}

std::string whenOf(const std::optional<JSON>& plist) {
  if (!plist) return "When needed";
  if (plist->contains("StartInterval") || plist->contains("StartCalendarInterval")) return "On a schedule";
  if (plist->contains("KeepAlive")) return "Always running";
  if (boolField(*plist, "RunAtLoad") == true) return "When you log in";
  return "When needed";
}

}  // namespace

bool DeepClean::launchZidazOrder(const JSON& a, const JSON& b) {
  auto yours = [](const JSON& record) { return boolField(record, "yours").value_or(false); };
  if (yours(a) != yours(b)) return yours(a);
  return stringField(a, "name").value_or("") < stringField(b, "name").value_or("");
}

JSON DeepClean::listLaunchAgents() const {
  const std::string list = runTool(kLaunchctl, {"list"}, kLaunchctlSeconds).value_or("");
  const std::string disabled = runTool(kLaunchctl, {"print-disabled", "gui/" + userID()}, kLaunchctlSeconds).value_or("");
  const std::vector<std::string_view> lines = linesOf(list);

  // A Mac path as it lies on this machine: the home folder as it is, system folders through the path map.
  auto here = [this](const std::string& path) {
    return path == home_ || path.starts_with(home_ + "/") ? std::filesystem::path(path) : platform_.paths.system(path);
  };
  struct Folder {
    std::string macPath;
    bool yours;
  };
  const Folder folders[] = {
      {home_ + "/Library/LaunchAgents", true}, {"/Library/LaunchAgents", false}, {"/Library/LaunchDaemons", false}};

  std::vector<JSON> records;
  for (const Folder& folder : folders) {
    for (const std::string& file : FolderHandle::open(here(folder.macPath)).names()) {
      const std::filesystem::path name(file);
      if (name.extension() != ".plist" || name.stem().empty()) continue;
      const std::string path = folder.macPath + "/" + file;
      std::optional<JSON> plist = readPropertyList(here(path));
      if (plist && !plist->is_object()) plist.reset();
      const JSON fields = plist.value_or(JSON::object());

      const std::string label = stringField(fields, "Label").value_or(name.stem().string());
      const std::string program = programOf(fields).value_or("");
      std::string shownName = label;
      std::string bundle;
      if (size_t app = program.find(".app/"); app != std::string::npos) {
        const std::string appPath = program.substr(0, app) + ".app";
        shownName = std::filesystem::path(appPath).stem().string();
        auto info = readPropertyList(here(appPath) / "Contents/Info.plist");
        if (info && info->is_object()) bundle = stringField(*info, "CFBundleIdentifier").value_or("");
      }
      // launchd's line of this job: its label is the whole text after the last tab.
      const std::string ending = "\t" + label;
      auto line = std::find_if(lines.begin(), lines.end(), [&](std::string_view l) { return l.ends_with(ending); });
      const bool listed = line != lines.end();
      const bool running = listed && !line->starts_with("-");
      const std::string quoted = "\"" + label + "\"";
      const bool isDisabled = disabled.find(quoted + " => disabled") != std::string::npos ||
                              disabled.find(quoted + " => true") != std::string::npos;
      bool on = !isDisabled;
      if (on && folder.yours) on = listed || boolField(fields, "RunAtLoad").value_or(false);
      std::error_code error;
      const bool gone = program.starts_with("/") && !std::filesystem::exists(here(program), error);

      records.push_back({{"label", label},
                         {"when", whenOf(plist)},
                         {"program", placeText(home_, program)},
                         {"name", shownName},
                         {"path", path},
                         {"yours", folder.yours},
                         {"system", !folder.yours},
                         {"running", running},
                         {"gone", gone},
                         {"bundle", bundle},
                         {"on", on}});
    }
  }
  std::stable_sort(records.begin(), records.end(), launchZidazOrder);
  JSON sorted = JSON::array();
  for (auto& record : records) sorted.push_back(std::move(record));
  return sorted;
}

std::optional<std::string> DeepClean::setZidaz(const std::string& label, bool on) {
  std::optional<std::string> path;
  {
    std::lock_guard guard(lock_);
    for (const auto& record : agents_) {
      if (stringField(record, "label") != label || boolField(record, "yours") != true) continue;
      path = stringField(record, "path");
      break;
    }
  }
  if (!path) return "That item is not one Vantrel can switch.";
  const std::string domain = "gui/" + userID();
  const std::string target = domain + "/" + label;
  // launchctl's answers are not looked at: the record shows what was asked for.
  if (on) {
    runTool(kLaunchctl, {"enable", target}, kLaunchctlSeconds);
    runTool(kLaunchctl, {"bootstrap", domain, *path}, kLaunchctlSeconds);
  } else {
    runTool(kLaunchctl, {"bootout", target}, kLaunchctlSeconds);
    runTool(kLaunchctl, {"disable", target}, kLaunchctlSeconds);
  }
  std::lock_guard guard(lock_);
  for (auto& record : agents_) {
    if (stringField(record, "label") != label) continue;
    record["on"] = on;
    break;
  }
  return std::nullopt;
}

}  // namespace zidaz
