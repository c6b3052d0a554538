#include "platform/standin/standin_code_signing.h"

namespace zidaz {

StandInCodeSigning::StandInCodeSigning(StandInMac& mac, PathMap& paths, ToolRunner& tools)
    : mac_(mac), paths_(paths), tools_(tools) {}

ToolResult StandInCodeSigning::run(std::vector<std::string> arguments, std::optional<std::string> input) {
  return tools_.run({.executable = paths_.tool("/usr/bin/codesign"),
                     .arguments = std::move(arguments),
                     .timeLimit = kTimeLimit,
                     .input = std::move(input),
                     .environment = paths_.toolEnvironment()});
}

std::optional<std::string> StandInCodeSigning::teamIdentifier(const std::filesystem::path& bundle) {
  // codesign prints its display on standard error, one "Key=value" per line.
  ToolResult result = run({"--display", "--verbose=2", bundle.string()}, std::nullopt);
  if (!result.succeeded()) return std::nullopt;
  const std::string text = result.errors + result.output;
  constexpr std::string_view kKey = "TeamIdentifier=";
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.starts_with(kKey)) {
      std::string value(line.substr(kKey.size()));
      if (value.empty() || value == "not set") return std::nullopt;
      return value;
    }
    start = end + 1;
  }
  return std::nullopt;
}

CodeSigning::Verdict StandInCodeSigning::check(const std::filesystem::path& bundle, const std::string& requirement) {
  std::string anchors;
  JSON section = mac_.section(kSection);
  if (auto list = section.find("anchors"); list != section.end() && list->is_array())
    for (const auto& pem : *list)
      if (pem.is_string()) anchors += pem.get<std::string>() + "\n";
  ToolResult result = run({"--verify", "--strict", "--deep", "-R=" + requirement, bundle.string()}, anchors);
  if (result.succeeded()) return Verdict::valid;
  if (!result.launched || result.timedOut) return Verdict::invalid;
  // codesign's exit statuses: 1 the code is bad (or missing), 2 bad arguments (a requirement that does
  // not compile), 3 the code does not meet the requirement.
  if (result.exitStatus == 2) return Verdict::requirementUnreadable;
  // No bundle there, or something that is no bundle at all: no code object could be made of it.
  if (result.exitStatus == 1 && (result.errors.find("No such file or directory") != std::string::npos ||
                                 result.errors.find("bundle format unrecognized") != std::string::npos))
    return Verdict::bundleUnreadable;
  return Verdict::invalid;
}

}  // namespace zidaz
