#pragma once

// A test Mac whose description also lies in a file that the stand-in tools
// read (YORNZIDAZ_MAC in the environment of every tool the agent runs), for
// tests of code that runs launchctl, osascript or simctl against the same
// description. `platform` is the test Mac's platform with that path map.

#include "base/file_io.h"
#include "platform/path_map.h"
#include "platform/testing/test_mac.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace zidaz::testing {

class DescribedMac {
 public:
  DescribedMac(Dispatcher& dispatcher, const JSON& description)
      : mac(dispatcher, description), file_(mac.home.path() / "mac.json"), paths_(mac.paths, file_),
        platform(withPaths(mac.platform, paths_)) {
    writeFileAtomically(file_, description.dump());
  }

  // Writes a new description for the tools (the in-memory Mac keeps its own).
  void describeForTools(const JSON& description) { writeFileAtomically(file_, description.dump()); }

  // The argument lists the stand-in tool of this name recorded, in order.
  std::vector<std::vector<std::string>> toolCalls(const std::string& tool) const {
    std::vector<std::vector<std::string>> calls;
    std::ifstream journal(mac.home.path() / "journal.jsonl");
    for (std::string line; std::getline(journal, line);) {
      auto entry = parseJSON(line);
      if (entry && (*entry)["service"] == "tools" && (*entry)["effect"] == tool)
        calls.push_back((*entry)["details"]["arguments"].get<std::vector<std::string>>());
    }
    return calls;
  }

  TestMac mac;

 private:
  class WithDescription final : public PathMap {
   public:
    WithDescription(const PathMap& paths, std::filesystem::path file) : paths_(paths), file_(std::move(file)) {}
    std::filesystem::path system(std::string_view macPath) const override { return paths_.system(macPath); }
    std::filesystem::path tool(std::string_view macPath) const override { return paths_.tool(macPath); }
    std::vector<std::string> toolEnvironment() const override {
      auto entries = paths_.toolEnvironment();
      entries.push_back("YORNZIDAZ_MAC=" + file_.string());
      return entries;
    }

   private:
    const PathMap& paths_;
    std::filesystem::path file_;
  };

  static Platform withPaths(const Platform& p, PathMap& paths) {
    return Platform{.accessibility = p.accessibility, .appleEvents = p.appleEvents, .application = p.application,
                    .hostNames = p.hostNames, .inputEvents = p.inputEvents, .interfaces = p.interfaces,
                    .panels = p.panels, .paths = paths, .tools = p.tools, .defaults = p.defaults,
                    .workspace = p.workspace, .announcer = p.announcer, .networkWatch = p.networkWatch,
                    .wakeObserver = p.wakeObserver, .counters = p.counters, .powerSources = p.powerSources,
                    .processes = p.processes, .loginItems = p.loginItems, .processProbe = p.processProbe,
                    .privacy = p.privacy, .displays = p.displays, .backlight = p.backlight,
                    .displayI2C = p.displayI2C, .audio = p.audio, .systemVersion = p.systemVersion,
                    .trash = p.trash, .windowServer = p.windowServer, .home = p.home};
  }

  std::filesystem::path file_;
  WithDescription paths_;

 public:
  Platform platform;
};

}  // namespace zidaz::testing
