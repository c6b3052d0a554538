#include "platform/posix/posix_tool_runner.h"

#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "platform/testing/write_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace zidaz {
namespace {

using Steady = std::chrono::steady_clock;

ToolRequest shell(std::string script, double timeLimit = 10) {
  ToolRequest request;
  request.executable = "/bin/sh";
  request.arguments = {"-c", std::move(script)};
  request.timeLimit = timeLimit;
  return request;
}

double secondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

size_t openDescriptorCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Whether a process is gone: no longer there, or only a zombie that its new
// parent has not reaped yet.
bool processEnds(pid_t pid, double withinSeconds) {
  auto start = Steady::now();
  do {
    auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    auto close = stat->rfind(')');
    if (close != std::string::npos && stat->compare(close, 4, ") Z ") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (secondsSince(start) < withinSeconds);
  return false;
}

pid_t firstNumber(const std::string& text) { return static_cast<pid_t>(std::stol(text)); }

TEST(PosixToolRunner, ReportsStatusOutputAndErrors) {
  TemporaryFolder folder;
  struct Case {
    const char* name;
    ToolRequest request;
    int exitStatus;
    int signal;
    std::string output;
    std::string errors;
  };
  ToolRequest withArguments;
  withArguments.executable = "/usr/bin/printf";
  withArguments.arguments = {"%s|", "two words", "", "$HOME;*"};
  ToolRequest inFolder = shell("pwd");
  inFolder.workingDirectory = folder.path();
  ToolRequest withInput = shell("cat; echo end");
  withInput.input = "line\n";
  ToolRequest withEmptyInput = shell("cat; echo end");
  withEmptyInput.input = "";
  const Case cases[] = {
      {"status and both streams", shell("echo out; echo err >&2; exit 3"), 3, 0, "out\n", "err\n"},
      {"ended by a signal", shell("echo before; kill -9 $$"), -1, SIGKILL, "before\n", ""},
      {"arguments passed verbatim", withArguments, 0, 0, "two words||$HOME;*|", ""},
      {"working directory", inFolder, 0, 0, folder.path().string() + "\n", ""},
      {"standard input", withInput, 0, 0, "line\nend\n", ""},
      {"empty standard input", withEmptyInput, 0, 0, "end\n", ""},
      {"no input reads /dev/null", shell("cat; echo end"), 0, 0, "end\n", ""},
  };
  PosixToolRunner runner;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolResult result = runner.run(c.request);
    EXPECT_TRUE(result.launched);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errors, c.errors);
  }
}

TEST(PosixToolRunner, AToolStartsWithDefaultSignalHandlingAndAnEmptyMask) {
  // The agent may ignore SIGPIPE and block signals in its threads; neither
  // reaches the tools it runs.
  struct sigaction ignore {};
  struct sigaction previousAction {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previousAction), 0);
  sigset_t terminate;
  sigset_t previousMask;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &terminate, &previousMask), 0);

  PosixToolRunner runner;
  ToolResult piped = runner.run(shell("kill -PIPE $$; echo survived"));
  ToolResult terminated = runner.run(shell("kill -TERM $$; echo survived"));

  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  ::sigaction(SIGPIPE, &previousAction, nullptr);
  EXPECT_EQ(piped.signal, SIGPIPE);
  EXPECT_EQ(piped.output, "");
  EXPECT_EQ(terminated.signal, SIGTERM);
  EXPECT_EQ(terminated.output, "");
}

TEST(PosixToolRunner, AToolThatCannotStartIsNotLaunched) {
  TemporaryFolder folder;
  auto notExecutable = folder.path() / "script";
  test_support::writeText(notExecutable, "#!/bin/sh\necho hi\n");
  ToolRequest missing;
  missing.executable = folder.path() / "no-such-tool";
  ToolRequest notAllowed;
  notAllowed.executable = notExecutable;
  ToolRequest missingFolder = shell("pwd");
  missingFolder.workingDirectory = folder.path() / "no-such-folder";
  PosixToolRunner runner;
  for (const auto& request : {missing, notAllowed, missingFolder}) {
    SCOPED_TRACE(request.executable.string());
    ToolResult result = runner.run(request);
    EXPECT_FALSE(result.launched);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.exitStatus, -1);
    EXPECT_EQ(result.output, "");
  }
}

TEST(PosixToolRunner, LargeOutputOnBothStreamsNeverBlocksTheTool) {
  // Both streams fill at once, far beyond a pipe's buffer.
  ToolResult result =
      PosixToolRunner().run(shell("head -c 6291456 /dev/zero >&2 & head -c 8388608 /dev/zero; wait"));
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output.size(), 8388608u);
  EXPECT_EQ(result.errors.size(), 6291456u);
}

TEST(PosixToolRunner, LargeInputIsFedWhileOutputIsDrained) {
  std::string input;
  // Numbered blocks, so a lost or reordered piece shows.
  for (int i = 0; input.size() < 6 * 1024 * 1024; ++i) input += std::to_string(i) + std::string(4000, '.') + "\n";
  ToolRequest request;
  request.executable = "/bin/cat";
  request.input = input;
  ToolResult result = PosixToolRunner().run(request);
  EXPECT_TRUE(result.succeeded());
  EXPECT_TRUE(result.output == input) << "got " << result.output.size() << " of " << input.size() << " bytes";
}

TEST(PosixToolRunner, AToolThatIgnoresItsInputDoesNotRaiseSIGPIPE) {
  ToolRequest request = shell("exec 0<&-; echo done");
  request.input = std::string(4 * 1024 * 1024, 'x');
  ToolResult result = PosixToolRunner().run(request);
  // Reaching this line at all means the agent was not ended by SIGPIPE.
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output, "done\n");
  sigset_t pending;
  sigemptyset(&pending);
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "a SIGPIPE was left pending";
}

TEST(PosixToolRunner, TheTimeLimitEndsTheToolAndWhatItStarted) {
  auto start = Steady::now();
  ToolResult result = PosixToolRunner(0.5).run(shell("sleep 30 & echo $!; wait", 0.3));
  EXPECT_LT(secondsSince(start), 2.0);
  EXPECT_TRUE(result.launched);
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(result.succeeded());
  EXPECT_EQ(result.signal, SIGTERM);
  ASSERT_FALSE(result.output.empty());
  EXPECT_TRUE(processEnds(firstNumber(result.output), 2.0)) << "the tool's child outlived the time limit";
}

TEST(PosixToolRunner, AToolThatIgnoresSIGTERMIsKilledAfterTheGrace) {
  auto start = Steady::now();
  // An ignored signal stays ignored across exec, so sleep ignores SIGTERM as well.
  ToolResult result = PosixToolRunner(0.2).run(shell("trap '' TERM; sleep 30 & echo $!; wait", 0.2));
  EXPECT_LT(secondsSince(start), 2.0);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.signal, SIGKILL);
  ASSERT_FALSE(result.output.empty());
  EXPECT_TRUE(processEnds(firstNumber(result.output), 2.0));
}

TEST(PosixToolRunner, ReturnsWhenTheToolExitsThoughItsChildHoldsThePipes) {
  auto start = Steady::now();
  ToolResult result = PosixToolRunner().run(shell("sleep 100 & echo $!; echo last >&2"));
  EXPECT_LT(secondsSince(start), 2.0);
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.errors, "last\n");
  ASSERT_FALSE(result.output.empty());
  pid_t sleeper = firstNumber(result.output);
  // A child left behind without a time limit running out is the tool's business, not the runner's.
  EXPECT_EQ(::kill(sleeper, 0), 0);
  ::kill(sleeper, SIGKILL);
}

TEST(PosixToolRunner, LeaksNoDescriptorsAndPassesOnlyTheStandardStreams) {
  PosixToolRunner runner;
  size_t before = openDescriptorCount();
  ToolRequest missing;
  missing.executable = "/no/such/tool";
  runner.run(missing);
  runner.run(shell("sleep 5", 0.1));
  ToolRequest fed = shell("cat >/dev/null");
  fed.input = "some input";
  runner.run(fed);
  EXPECT_EQ(openDescriptorCount(), before);

  // A descriptor the agent opened without close-on-exec still stays behind.
  int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  std::string fd = std::to_string(inheritable);
  ToolResult result = runner.run(shell("for n in 0 1 2 " + fd + "; do [ -e /proc/$$/fd/$n ] && echo $n; done"));
  ::close(inheritable);
  EXPECT_EQ(result.output, "0\n1\n2\n");
}

}  // namespace
}  // namespace zidaz
