#include "platform/posix/posix_process_probe.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace zidaz {
namespace {

TEST(PosixProcessProbe, TellsLiveFromEndedAndRefusesGroupIds) {
  PosixProcessProbe probe;
  EXPECT_TRUE(probe.isRunning(static_cast<int32_t>(::getpid())));
  EXPECT_TRUE(probe.isRunning(1));  // init: running, and another user's for an ordinary user (EPERM)

  // A child that has exited and been reaped leaves no process behind.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(probe.isRunning(static_cast<int32_t>(child)));

  // kill would answer for the caller's own process group here.
  for (int32_t id : {0, -1, -static_cast<int32_t>(::getpgrp())}) EXPECT_FALSE(probe.isRunning(id)) << id;
}

}  // namespace
}  // namespace zidaz
