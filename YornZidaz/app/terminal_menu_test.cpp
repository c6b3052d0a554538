// The running agent under a pseudo-terminal: "m" prints the status menu, a number chooses an item,
// and its effect reaches the journal.

#include "base/file_io.h"
#include "base/json.h"
#include "base/temporary_folder.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zidaz {
namespace {

// A loopback port that was free a moment ago.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Reads the terminal until `text` has appeared or 20 s have passed; everything read so far.
std::string readUntil(int terminal, std::string& seen, const std::string& text) {
  for (int waited = 0; seen.find(text) == std::string::npos && waited < 200; ++waited) {
    pollfd ready{terminal, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return seen;
}

TEST(TerminalMenuTest, TheMenuOpensAndANumberChooses) {
  TemporaryFolder home;
  const int port = freePort();
  const auto support = home.path() / "Library/Application Support/YornZidaz";
  std::filesystem::create_directories(support);
  writeFileAtomically(support / "config.json",
                      JSON{{"port", port}, {"key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},
                           {"actions", JSON::array()}}.dump());
  const std::string journal = (home.path() / "journal.jsonl").string();

  int terminal = -1;
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("YORNZIDAZ_JOURNAL", journal.c_str(), 1);
    ::setenv("YORNZIDAZ_MAC", "", 1);
    ::setenv("LSAN_OPTIONS", (std::string("suppressions=") + ZIDAZ_SOURCE_DIR + "/lsan.supp").c_str(), 1);
    ::execl(ZIDAZ_AGENT_EXECUTABLE, ZIDAZ_AGENT_EXECUTABLE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  readUntil(terminal, seen, "Ready");
  ASSERT_NE(seen.find("Ready"), std::string::npos) << seen;
  ASSERT_EQ(::write(terminal, "m\n", 2), 2);
  readUntil(terminal, seen, "any other line closes the menu.");
  const std::string item = ". Get Vantrel for iPad and iPhone…";
  const size_t at = seen.find(item);
  ASSERT_NE(at, std::string::npos) << seen;
  const size_t start = seen.find_last_of(' ', at) + 1;
  const std::string number = seen.substr(start, at - start) + "\n";
  ASSERT_EQ(::write(terminal, number.data(), number.size()), static_cast<ssize_t>(number.size()));
  readUntil(terminal, seen, "apps.apple.com");

  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(terminal);
  const std::string lines = readFile(journal).value_or("");
  EXPECT_NE(lines.find(R"("effect":"open","service":"statusBar")"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"({"title":"Get Vantrel for iPad and iPhone…"})"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"("url":"https://apps.apple.com/app/vantrel/id6740000000")"), std::string::npos) << lines;
}

}  // namespace
}  // namespace zidaz
