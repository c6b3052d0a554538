#include "base/log.h"

#include <cstdio>
#include <string>

namespace zidaz {

void logLineWithPrefix(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  // One write per line, so lines of different threads never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void logLine(std::string_view text) { logLineWithPrefix("Vantrel Zidaz: ", text); }

}  // namespace zidaz
