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
#include <functional>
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

// Reads the terminal until `done` holds or 20 s have passed.
void readWhile(int terminal, std::string& seen, const std::function<bool()>& done) {
  for (int waited = 0; !done() && waited < 200; ++waited) {
    pollfd ready{terminal, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
}

// Reads the terminal until `text` has appeared or 20 s have passed; everything read so far.
std::string readUntil(int terminal, std::string& seen, const std::string& text) {
  readWhile(terminal, seen, [&] { return seen.find(text) != std::string::npos; });
  return seen;
}

// The agent's executable under a pseudo-terminal, in a home of its own with a config on a free port.
struct RunningAgent {
  RunningAgent() {
    const auto support = home.path() / "Library/Application Support/YornZidaz";
    std::filesystem::create_directories(support);
    writeFileAtomically(support / "config.json",
                        JSON{{"port", freePort()}, {"key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},
                             {"actions", JSON::array()}}.dump());
    child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
      ::setenv("HOME", home.path().c_str(), 1);
      ::setenv("YORNZIDAZ_JOURNAL", journal.c_str(), 1);
      ::setenv("YORNZIDAZ_MAC", "", 1);
      ::setenv("LSAN_OPTIONS", (std::string("suppressions=") + ZIDAZ_SOURCE_DIR + "/lsan.supp").c_str(), 1);
      ::execl(ZIDAZ_AGENT_EXECUTABLE, ZIDAZ_AGENT_EXECUTABLE, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Ends the agent; the journal's lines.
  std::string stop() {
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(terminal);
    return readFile(journal).value_or("");
  }
  void type(const std::string& line) { ASSERT_EQ(::write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size())); }

  TemporaryFolder home;
  const std::string journal = (home.path() / "journal.jsonl").string();
  int terminal = -1;
  pid_t child = -1;
};

TEST(TerminalMenuTest, TheMenuOpensAndANumberChooses) {
  RunningAgent agent;
  ASSERT_GE(agent.child, 0);
  const int terminal = agent.terminal;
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
  const std::string lines = agent.stop();
  EXPECT_NE(lines.find(R"("effect":"open","service":"statusBar")"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"({"title":"Get Vantrel for iPad and iPhone…"})"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"("url":"https://apps.apple.com/app/vantrel/id6740000000")"), std::string::npos) << lines;
}

// A first launch opens the setup assistant on the terminal: its page, its buttons numbered, Return
// presses the default one, and "close" closes the window.
TEST(TerminalMenuTest, TheSetupWindowShowsAndTakesItsKeys) {
  RunningAgent agent;
  ASSERT_GE(agent.child, 0);
  std::string seen;
  readUntil(agent.terminal, seen, "Get Started (Return)");
  ASSERT_NE(seen.find("[window setup]"), std::string::npos) << seen;
  ASSERT_NE(seen.find("Welcome to Vantrel"), std::string::npos) << seen;
  agent.type("\n");
  readUntil(agent.terminal, seen, "I Have the App (Return)");
  ASSERT_NE(seen.find("Get Vantrel on your iPad or iPhone"), std::string::npos) << seen;
  agent.type("close\n");
  // Nothing prints for a close: the journal tells when it has happened.
  const std::string closed = R"({"details":{"id":"setup","notified":true},"effect":"close")";
  readWhile(agent.terminal, seen, [&] { return readFile(agent.journal).value_or("").find(closed) != std::string::npos; });
  const std::string lines = agent.stop();
  EXPECT_NE(lines.find(R"("effect":"present","service":"panels")"), std::string::npos) << lines;
  EXPECT_NE(lines.find(closed), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"("effect":"setRegularPolicy")"), std::string::npos) << lines;
}

}  // namespace
}  // namespace zidaz
