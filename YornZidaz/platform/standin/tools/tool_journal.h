#pragma once

// The journal line every stand-in tool writes for its call: one JSON line in the
// file named by YORNZIDAZ_JOURNAL, {"time", "service": "tools", "effect": tool,
// "details": {"arguments"}}.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zidaz::standin_tools {

inline void record(const std::string& tool, const std::vector<std::string>& arguments) {
  const char* file = std::getenv("YORNZIDAZ_JOURNAL");
  if (!file || !*file) return;
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  nlohmann::json line = {{"time", now}, {"service", "tools"}, {"effect", tool}, {"details", {{"arguments", arguments}}}};
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (std::FILE* out = std::fopen(file, "a")) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
}

}  // namespace zidaz::standin_tools
