#pragma once

#include "base/json.h"
#include "platform/code_signing.h"
#include "platform/path_map.h"
#include "platform/standin/standin_mac.h"
#include "platform/tool_runner.h"

namespace zidaz {

// Code signing on the stand-in Mac: the stand-in "/usr/bin/codesign" (through
// the tool runner, 60 s), so a crafted bundle is taken apart in a child process
// and never inside the agent. The description's "codeSigning" section holds
// {"anchors": [PEM certificates]}, the authorities this Mac trusts for code; they
// reach the tool on its standard input. The built-in Mac has none, so nothing
// verifies there.
class StandInCodeSigning final : public CodeSigning {
 public:
  static constexpr char kSection[] = "codeSigning";
  static constexpr double kTimeLimit = 60;
  static JSON defaultSection() { return {{"anchors", JSON::array()}}; }

  StandInCodeSigning(StandInMac& mac, PathMap& paths, ToolRunner& tools);

  std::optional<std::string> teamIdentifier(const std::filesystem::path& bundle) override;
  Verdict check(const std::filesystem::path& bundle, const std::string& requirement) override;

 private:
  ToolResult run(std::vector<std::string> arguments, std::optional<std::string> input);

  StandInMac& mac_;
  PathMap& paths_;
  ToolRunner& tools_;
};

}  // namespace zidaz
