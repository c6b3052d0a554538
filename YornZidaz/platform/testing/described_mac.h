#pragma once

// A test Mac whose description lies in a file that the stand-in tools read
// (YORNZIDAZ_MAC in the environment of every tool the agent runs), for tests of
// code that runs launchctl, osascript or simctl against the same description,
// with the calls those tools recorded.

#include "base/file_io.h"
#include "platform/testing/test_mac.h"

#include <fstream>
#include <string>
#include <vector>

namespace zidaz::testing {

class DescribedMac {
 public:
  DescribedMac(Dispatcher& dispatcher, const JSON& description) : mac(dispatcher, description, Described::inFile) {}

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
  Platform& platform = mac.platform;
};

}  // namespace zidaz::testing
