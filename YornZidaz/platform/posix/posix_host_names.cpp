#include "platform/posix/posix_host_names.h"

#include "base/file_io.h"

#include <algorithm>
#include <climits>
#include <unistd.h>

namespace zidaz {

namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Removes one level of shell-style quoting: single quotes are literal, double
// quotes and bare words honour backslash escapes.
std::string unquoted(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  std::string result;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    result.push_back(value[i]);
  }
  return result;
}

std::optional<std::string> systemHostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return std::nullopt;
  return std::string(buffer);
}

}  // namespace

std::optional<std::string> prettyHostName(std::string_view machineInfo) {
  std::optional<std::string> found;
  while (!machineInfo.empty()) {
    auto end = machineInfo.find('\n');
    std::string_view line = trimmed(machineInfo.substr(0, end));
    machineInfo = end == std::string_view::npos ? std::string_view{} : machineInfo.substr(end + 1);
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    // The last assignment wins, as it does when a shell reads the file.
    if (line.starts_with(key)) found = unquoted(trimmed(line.substr(key.size())));
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

PosixHostNames::PosixHostNames(std::filesystem::path machineInfo) : machineInfo_(std::move(machineInfo)) {}

std::optional<std::string> PosixHostNames::computerName() const {
  if (auto text = readFile(machineInfo_)) {
    if (auto pretty = prettyHostName(*text)) return pretty;
  }
  return systemHostName();
}

std::optional<std::string> PosixHostNames::localHostName() const {
  auto name = systemHostName();
  if (!name) return std::nullopt;
  name->erase(std::min(name->find('.'), name->size()));
  if (name->empty()) return std::nullopt;
  return name;
}

}  // namespace zidaz
