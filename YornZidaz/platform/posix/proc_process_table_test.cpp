#include "platform/posix/proc_process_table.h"

#include "base/temporary_folder.h"
#include "platform/testing/sleeper.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zidaz {
namespace {

TEST(ProcProcessTable, ParsesStatLines) {
  // The fields after the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
  // utime stime cutime cstime priority nice threads itreal starttime vsize rss ...
  const std::string tail = " 7 0 0 0 0 0 0 0 0 0 11 22 0 0 20 0 1 0 100 4096 33 18446744073709551615 1 1";
  auto plain = ProcProcessTable::parseStat("123 (bash) S" + tail);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->comm, "bash");
  EXPECT_EQ(plain->parent, 7);
  EXPECT_EQ(plain->userTicks, 11u);
  EXPECT_EQ(plain->systemTicks, 22u);
  EXPECT_EQ(plain->residentPages, 33u);

  // A name may hold spaces and parentheses: it runs to the last ")".
  auto odd = ProcProcessTable::parseStat("9 (a) S 1 (b) R" + tail + "\n");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->comm, "a) S 1 (b");
  EXPECT_EQ(odd->parent, 7);

  const std::string bad[] = {"123 bash S" + tail, "123 (bash) S 7 0 0", "123 (bash) S x" + tail, ""};
  for (const std::string& line : bad) EXPECT_FALSE(ProcProcessTable::parseStat(line)) << line;
}

TEST(ProcProcessTable, ReadsThisMachinesProcesses) {
  ProcProcessTable table;
  const int32_t self = table.ownProcessID();
  auto ids = table.processIDs();
  EXPECT_NE(std::find(ids.begin(), ids.end(), self), ids.end());
  auto usage = table.usage(self);
  ASSERT_TRUE(usage);
  EXPECT_GT(usage->footprint, 0u);
  EXPECT_EQ(table.timebase().numerator, 1'000'000'000u);
  EXPECT_EQ(table.timebase().denominator, static_cast<uint64_t>(::sysconf(_SC_CLK_TCK)));

  // A child run from a copy with a long name: the name goes beyond the kernel's 15 bytes.
  TemporaryFolder folder;
  auto program = testing::Sleeper::copyInto(folder.path(), "zidaz-sleeper-with-a-long-name");
  testing::Sleeper child(program);
  ASSERT_GT(child.pid(), 0);
  EXPECT_EQ(table.name(child.pid()), "zidaz-sleeper-with-a-long-name");
  EXPECT_EQ(table.executablePath(child.pid()), std::filesystem::canonical(program).string());
  EXPECT_EQ(table.parent(child.pid()), self);
  EXPECT_FALSE(table.responsibleProcess(child.pid()));

  for (int32_t none : {0, -1}) {
    EXPECT_FALSE(table.usage(none));
    EXPECT_FALSE(table.name(none));
    EXPECT_EQ(table.executablePath(none), "");
    EXPECT_EQ(table.signalIfNamed(none, "anything", SIGTERM), SignalOutcome::gone);
  }
}

TEST(ProcProcessTable, SignalsOnlyWhileTheNameHolds) {
  ProcProcessTable table;
  TemporaryFolder folder;
  testing::Sleeper child(testing::Sleeper::copyInto(folder.path(), "zidazsleeper"));
  ASSERT_GT(child.pid(), 0);

  EXPECT_EQ(table.signalIfNamed(child.pid(), "other", SIGTERM), SignalOutcome::renamed);
  EXPECT_FALSE(child.hasEnded());
  EXPECT_EQ(table.signalIfNamed(child.pid(), "zidazsleeper", SIGTERM), SignalOutcome::delivered);
  EXPECT_EQ(child.endSignal(), SIGTERM);
  // Reaped: the id names no process now (or, should it have been reused already, one of another name).
  EXPECT_NE(table.signalIfNamed(child.pid(), "zidazsleeper", SIGTERM), SignalOutcome::delivered);
}

}  // namespace
}  // namespace zidaz
