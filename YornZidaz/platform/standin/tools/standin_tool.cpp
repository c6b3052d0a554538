// The stand-in Mac's command-line tools: one program installed under the names
// of the macOS tools it stands in for (open, shortcuts, pmset). Each records its
// call as one journal line in the file named by YORNZIDAZ_JOURNAL and answers
// as the real tool does on success, without doing anything on this machine.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void record(const std::string& tool, const std::vector<std::string>& arguments) {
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

int shortcuts(const std::vector<std::string>& arguments) {
  if (arguments.size() >= 2 && arguments[0] == "run") return 0;
  std::fputs("Error: usage: shortcuts run <shortcut-name>\n", stderr);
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
  std::fprintf(stderr, "%s: not a tool of the stand-in Mac\n", name.c_str());
  return 127;
}
