// The stand-in Mac's command-line tools: one program installed under the names
// of the macOS tools it stands in for (open, shortcuts, pmset, simctl, killall,
// qlmanage, osascript, launchctl, tccutil, tmutil, xcode-select). Each records its call as one journal line in the file named by
// YORNZIDAZ_JOURNAL and answers as the real tool does, without doing anything
// on this machine, but for osascript's Finder, which empties $HOME/.Trash for real
// (the Trash is this machine's own folder). simctl answers from the "simulators" section of the Mac
// description that YORNZIDAZ_MAC names; its listing stays as described, whatever
// it is asked to do. shortcuts lists the description's "shortcuts"; launchctl answers from the
// "launchd" section the same way, tmutil from "timeMachine", and xcode-select finds the developer
// folder under the "paths" root.

#include "platform/standin/tools/tool_journal.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using zidaz::standin_tools::record;


int open(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    std::fputs("Usage: open [-b <bundle identifier>] [<file or URL> ...]\n", stderr);
    return 1;
  }
  if (arguments[0] == "-b" && arguments.size() < 2) {
    std::fputs("open: option requires an argument -- b\n", stderr);
    return 1;
  }
  return 0;
}


// The simulators of the description: {"devices": {runtime identifier: [device objects]}}, each device
// as simctl's JSON listing shows it ("name", "udid", "state", "isAvailable", "availabilityError"?, ...).
nlohmann::json describedSimulators() {
  nlohmann::json devices = nlohmann::json::object();
  if (const char* file = std::getenv("YORNZIDAZ_MAC"); file && *file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto description = nlohmann::json::parse(text, nullptr, false);
    if (description.is_object() && description["simulators"].is_object() &&
        description["simulators"]["devices"].is_object())
      devices = description["simulators"]["devices"];
  }
  return {{"devices", devices}};
}

std::string text(const nlohmann::json& value, const char* key) {
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isAvailable(const nlohmann::json& device) {
  auto it = device.find("isAvailable");
  return it != device.end() && it->is_boolean() && it->get<bool>();
}

// "com.apple.CoreSimulator.SimRuntime.iOS-17-5" is shown as "iOS 17.5".
std::string runtimeTitle(const std::string& identifier) {
  std::string last = identifier.substr(identifier.find_last_of('.') + 1);
  size_t dash = last.find('-');
  if (dash == std::string::npos) return last;
  std::string version = last.substr(dash + 1);
  for (char& c : version)
    if (c == '-') c = '.';
  std::string title = last.substr(0, dash);
  title += " ";
  title += version;
  return title;
}

// The text listing, with only the devices the filter word keeps ("booted", "available", "unavailable").
void listDevices(const nlohmann::json& simulators, const std::string& filter) {
  std::string out = "== Devices ==\n";
  for (const auto& [runtime, devices] : simulators["devices"].items()) {
    if (!devices.is_array()) continue;
    bool allUnavailable = !devices.empty();
    for (const auto& device : devices) allUnavailable = allUnavailable && !isAvailable(device);
    out += allUnavailable ? "-- Unavailable: " : "-- ";
    out += allUnavailable ? runtime : runtimeTitle(runtime);
    out += " --\n";
    for (const auto& device : devices) {
      if (!device.is_object()) continue;
      if (filter == "booted" && text(device, "state") != "Booted") continue;
      if (filter == "available" && !isAvailable(device)) continue;
      if (filter == "unavailable" && isAvailable(device)) continue;
      out += "    ";
      out += text(device, "name");
      out += " (";
      out += text(device, "udid");
      out += ") (";
      out += text(device, "state");
      out += ") ";
      if (!isAvailable(device)) {
        std::string reason = text(device, "availabilityError");
        out += "(unavailable, ";
        out += reason.empty() ? std::string("runtime profile not found") : reason;
        out += ")";
      }
      out += "\n";
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

// The device with that udid; null when there is none.
nlohmann::json findDevice(const nlohmann::json& simulators, const std::string& udid) {
  for (const auto& [runtime, devices] : simulators["devices"].items())
    if (devices.is_array())
      for (const auto& device : devices)
        if (device.is_object() && text(device, "udid") == udid) return device;
  return nullptr;
}

int invalidDevice(const std::string& udid) {
  std::fprintf(stderr, "Invalid device: %s\n", udid.c_str());
  return 148;
}

int wrongState(const char* what, const nlohmann::json& device) {
  std::fprintf(stderr,
               "An error was encountered processing the command (domain=com.apple.CoreSimulator.SimError, code=405):\n"
               "Unable to %s in current state: %s\n",
               what, text(device, "state").c_str());
  return 149;
}

int simctl(const std::vector<std::string>& arguments) {
  const nlohmann::json simulators = describedSimulators();
  const std::string command = arguments.empty() ? "" : arguments[0];
  const std::string target = arguments.size() > 1 ? arguments[1] : "";
  if (command == "list") {
    bool json = false;
    std::string filter;
    for (size_t i = 1; i < arguments.size(); ++i) {
      if (arguments[i] == "--json" || arguments[i] == "-j") json = true;
      else if (arguments[i] != "devices") filter = arguments[i];
    }
    if (json) {
      std::string out = simulators.dump(2);
      out += "\n";
      std::fwrite(out.data(), 1, out.size(), stdout);
    } else {
      listDevices(simulators, filter);
    }
    return 0;
  }
  if (command == "erase" || command == "shutdown" || command == "delete") {
    if (target.empty()) {
      std::fprintf(stderr, "Usage: simctl %s <device> | all\n", command.c_str());
      return 64;
    }
    if (target == "all" || (command == "delete" && target == "unavailable")) return 0;
    nlohmann::json device = findDevice(simulators, target);
    if (device.is_null()) return invalidDevice(target);
    if (command == "erase" && text(device, "state") != "Shutdown") return wrongState("erase contents and settings", device);
    if (command == "shutdown" && text(device, "state") != "Booted") return wrongState("shutdown device", device);
    return 0;
  }
  std::fprintf(stderr, "Unknown subcommand '%s'\n", command.c_str());
  return 64;
}

int killall(const std::vector<std::string>& arguments) {
  if (!arguments.empty()) return 0;
  std::fputs("usage: killall [-delmsvz] [-help] [-I] [-u user] [-t tty] [-c cmd] [-SIGNAL] [cmd]...\n", stderr);
  return 1;
}

// The description that YORNZIDAZ_MAC names; an empty object without one.
nlohmann::json description() {
  if (const char* file = std::getenv("YORNZIDAZ_MAC"); file && *file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_object()) return parsed;
  }
  return nlohmann::json::object();
}

// "list" prints the description's "shortcuts": its "output" exactly as written when it is a text,
// else its "names" one per line; "run NAME" runs nothing.
int shortcuts(const std::vector<std::string>& arguments) {
  if (arguments.size() >= 2 && arguments[0] == "run") return 0;
  if (arguments == std::vector<std::string>{"list"}) {
    nlohmann::json listed = description().value("shortcuts", nlohmann::json::object());
    if (!listed.is_object()) listed = nlohmann::json::object();
    std::string out;
    if (listed.contains("output") && listed["output"].is_string()) {
      out = listed["output"].get<std::string>();
    } else if (listed.contains("names") && listed["names"].is_array()) {
      for (const auto& name : listed["names"])
        if (name.is_string()) out += name.get<std::string>() + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  std::fputs("Error: usage: shortcuts run <shortcut-name> | shortcuts list\n", stderr);
  return 64;
}

// The Finder's two Trash scripts, answered from the section "finder": {"trashCount": a number or a
// text (missing: the entries of $HOME/.Trash), "emptying": "empties" | "asks" | "fails"}. "empties"
// removes the entries of $HOME/.Trash for real (a link is removed, never followed), as the Trash is
// this machine's own folder. The Finder may be refused Apple events in "appleEvents" "consent".
int osascript(const std::vector<std::string>& arguments) {
  const std::vector<std::string> count = {"-e", "tell application \"Finder\" to count items of trash"};
  const std::vector<std::string> empty = {"-e", "with timeout of 3600 seconds", "-e",
                                          "tell application \"Finder\" to empty trash", "-e", "end timeout"};
  if (arguments != count && arguments != empty) {
    std::fputs("0:0: syntax error: A unknown token can't go here. (-2740)\n", stderr);
    return 1;
  }
  nlohmann::json mac = description();
  nlohmann::json consent = mac.value("appleEvents", nlohmann::json::object()).value("consent", nlohmann::json::object());
  if (consent.is_object() && consent.value("com.apple.finder", std::string()) == "refused") {
    std::fputs("execution error: Not authorized to send Apple events to Finder. (-1743)\n", stderr);
    return 1;
  }
  nlohmann::json finder = mac.value("finder", nlohmann::json::object());
  const char* home = std::getenv("HOME");
  std::filesystem::path trash = std::filesystem::path(home ? home : "") / ".Trash";
  std::error_code error;
  // A Trash that is a link is not the Trash: nothing behind it is counted or removed.
  bool usable = home && *home && std::filesystem::is_directory(std::filesystem::symlink_status(trash, error));
  if (arguments == count) {
    if (finder.contains("trashCount")) {
      const auto& given = finder["trashCount"];
      std::printf("%s\n", given.is_string() ? given.get<std::string>().c_str() : given.dump().c_str());
      return 0;
    }
    size_t entries = 0;
    if (usable)
      for (auto it = std::filesystem::directory_iterator(trash, error); !error && it != std::filesystem::directory_iterator();
           it.increment(error))
        ++entries;
    std::printf("%zu\n", entries);
    return 0;
  }
  std::string emptying = finder.value("emptying", std::string("empties"));
  if (emptying == "asks") {
    std::fputs("execution error: Finder got an error: AppleEvent timed out. (-1712)\n", stderr);
    return 1;
  }
  if (emptying != "empties") {
    std::fputs("execution error: Finder got an error: The operation can't be completed. (-10000)\n", stderr);
    return 1;
  }
  if (!usable) return 0;
  std::vector<std::filesystem::path> entries;
  for (auto it = std::filesystem::directory_iterator(trash, error); !error && it != std::filesystem::directory_iterator();
       it.increment(error))
    entries.push_back(it->path());
  // remove_all removes a link itself and never what it points at.
  for (const auto& entry : entries) std::filesystem::remove_all(entry, error);
  return 0;
}

// launchd's jobs from the section "launchd": {"jobs": [{"label", "pid"?, "status"?}], "disabled": [labels]}.
// "list" and "print-disabled gui/<uid>" print them as the real tool does; "enable", "disable", "bootstrap"
// and "bootout" succeed and change nothing.
int launchctl(const std::vector<std::string>& arguments) {
  nlohmann::json launchd = description().value("launchd", nlohmann::json::object());
  if (!launchd.is_object()) launchd = nlohmann::json::object();
  const std::string command = arguments.empty() ? std::string() : arguments[0];
  if (command == "list" && arguments.size() == 1) {
    std::puts("PID\tStatus\tLabel");
    nlohmann::json jobs = launchd.value("jobs", nlohmann::json::array());
    for (const auto& job : jobs.is_array() ? jobs : nlohmann::json::array()) {
      if (!job.is_object() || !job.contains("label") || !job["label"].is_string()) continue;
      const auto& pid = job.value("pid", nlohmann::json());
      const auto& status = job.value("status", nlohmann::json(0));
      std::printf("%s\t%s\t%s\n", pid.is_number_integer() ? pid.dump().c_str() : "-",
                  status.is_number_integer() ? status.dump().c_str() : "0", job["label"].get<std::string>().c_str());
    }
    return 0;
  }
  if (command == "print-disabled" && arguments.size() == 2 && arguments[1].starts_with("gui/")) {
    std::puts("disabled services = {");
    nlohmann::json disabled = launchd.value("disabled", nlohmann::json::array());
    for (const auto& label : disabled.is_array() ? disabled : nlohmann::json::array())
      if (label.is_string()) std::printf("\t\"%s\" => disabled\n", label.get<std::string>().c_str());
    std::puts("}");
    return 0;
  }
  if ((command == "enable" || command == "disable" || command == "bootout") && arguments.size() == 2) return 0;
  if (command == "bootstrap" && arguments.size() == 3) return 0;
  std::fputs("Usage: launchctl <subcommand> ... | help [subcommand]\n", stderr);
  return 64;
}

// "listlocalsnapshots /" prints the local snapshots of the section "timeMachine": {"snapshots": [names]}
// (missing: none), one name a line after the heading, as the real tool does.
int tmutil(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2 || arguments[0] != "listlocalsnapshots") {
    std::fputs("Usage: tmutil help <verb>\n", stderr);
    return 64;
  }
  std::printf("Snapshots for disk %s:\n", arguments[1].c_str());
  nlohmann::json machine = description().value("timeMachine", nlohmann::json::object());
  nlohmann::json snapshots = machine.is_object() ? machine.value("snapshots", nlohmann::json::array()) : nlohmann::json();
  for (const auto& name : snapshots.is_array() ? snapshots : nlohmann::json::array())
    if (name.is_string()) std::printf("%s\n", name.get<std::string>().c_str());
  return 0;
}

// "-p" prints the developer folder: the target of /var/db/xcode_select_link (a relative one taken from
// /var/db), else Xcode's in /Applications, else the command-line tools', the first that is a folder
// under the "paths" root of the description. A Mac without a root has none.
int xcodeSelect(const std::vector<std::string>& arguments) {
  if (arguments != std::vector<std::string>{"-p"}) {
    std::fputs("xcode-select: error: invalid argument\nUsage: xcode-select [options]\n", stderr);
    return 1;
  }
  nlohmann::json paths = description().value("paths", nlohmann::json::object());
  std::string root = paths.is_object() ? paths.value("root", std::string()) : std::string();
  if (!root.empty()) {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    std::error_code error;
    fs::path chosen = fs::read_symlink(fs::path(root) / "var/db/xcode_select_link", error);
    if (!error && !chosen.empty()) candidates.push_back(chosen.is_relative() ? fs::path("/var/db") / chosen : chosen);
    candidates.emplace_back("/Applications/Xcode.app/Contents/Developer");
    candidates.emplace_back("/Library/Developer/CommandLineTools");
    for (const fs::path& candidate : candidates) {
      const fs::path normal = candidate.lexically_normal();
      if (fs::is_directory(fs::path(root) / normal.relative_path(), error)) {
        std::printf("%s\n", normal.string().c_str());
        return 0;
      }
    }
  }
  std::fputs("xcode-select: error: unable to get active developer directory, use `sudo xcode-select --switch "
             "path/to/Xcode.app` to set one (or see `man xcode-select`)\n",
             stderr);
  return 2;
}

int qlmanage(const std::vector<std::string>& arguments) {
  if (arguments == std::vector<std::string>{"-r"}) {
    std::puts("qlmanage: resetting quicklookd");
    return 0;
  }
  if (arguments == std::vector<std::string>{"-r", "cache"}) {
    std::puts("qlmanage: resetting cache");
    return 0;
  }
  std::fputs("Usage: qlmanage [OPTIONS] path...\n", stderr);
  return 1;
}

// "reset SERVICE [BUNDLE_ID]" says it reset the service's entries as the real tool does; the Mac's
// trust stays as the description says (the agent's prompt afterwards is what changes it).
int tccutil(const std::vector<std::string>& arguments) {
  if (arguments.size() == 2 && arguments[0] == "reset") {
    std::printf("Successfully reset %s\n", arguments[1].c_str());
    return 0;
  }
  if (arguments.size() == 3 && arguments[0] == "reset") {
    std::printf("Successfully reset %s approval status for %s\n", arguments[1].c_str(), arguments[2].c_str());
    return 0;
  }
  std::fputs("Usage: tccutil reset SERVICE [BUNDLE_ID]\n", stderr);
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = argv[0];
  name = name.substr(name.find_last_of('/') + 1);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  record(name, arguments);
  if (name == "open") return open(arguments);
  if (name == "shortcuts") return shortcuts(arguments);
  if (name == "pmset") return 0;
  if (name == "simctl") return simctl(arguments);
  if (name == "killall") return killall(arguments);
  if (name == "qlmanage") return qlmanage(arguments);
  if (name == "osascript") return osascript(arguments);
  if (name == "launchctl") return launchctl(arguments);
  if (name == "tccutil") return tccutil(arguments);
  if (name == "tmutil") return tmutil(arguments);
  if (name == "xcode-select") return xcodeSelect(arguments);
  std::fprintf(stderr, "%s: not a tool of the stand-in Mac\n", name.c_str());
  return 127;
}
