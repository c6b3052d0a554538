#pragma once

#include <string_view>

namespace zidaz {

// Writes one diagnostic line to standard error with the agent's prefix
// ("Vantrel Zidaz: "). Secrets never go into a log line.
void logLine(std::string_view text);

// The same with another prefix (the software volume writes "Vantrel volume: ").
void logLineWithPrefix(std::string_view prefix, std::string_view text);

}  // namespace zidaz
